// What a user or a screen reader gets from the modal window on top, for dialog tests run
// through the dialog driver: the lines of text drawn in part of a screenshot, and a control's
// accessible name and label as the accessibility layer reports them. Controls are found by
// their object name "id_<id>".
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QRect>
#include <QThread>
#include <QWidget>

#include <string>
#include <utility>

namespace quilmo::uitest {

// Lines of text in `area` of a screenshot: runs of pixel rows that hold dark (text) pixels,
// the grey edges of smoothed letters included.
inline int textLinesIn(const QImage& image, const QRect& area) {
    int lines = 0;
    bool inLine = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink; ++x) {
            ink = QColor(image.pixel(x, y)).lightness() < 160;
        }
        lines += ink && !inLine ? 1 : 0;
        inLine = ink;
    }
    return lines;
}

// Runs f on the application's thread, where the windows live, and waits for it.
template <typename F>
void onUiThread(F&& f) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        f();
    } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::BlockingQueuedConnection);
    }
}

// The accessible name of a control of the modal window on top, and the text of the label that
// the accessibility layer relates to it as its label (empty when there is none).
inline std::pair<std::string, std::string> accessibleNameAndLabel(int id) {
    std::pair<std::string, std::string> result;
    auto read = [&] {
        QWidget* window = QApplication::activeModalWidget();
        QWidget* control = window != nullptr ? window->findChild<QWidget*>(QStringLiteral("id_%1").arg(id)) : nullptr;
        QAccessibleInterface* access = control != nullptr ? QAccessible::queryAccessibleInterface(control) : nullptr;
        if (access == nullptr) {
            return;
        }
        result.first = access->text(QAccessible::Name).toStdString();
        const auto labels = access->relations(QAccessible::Label);
        if (!labels.isEmpty() && labels.first().first != nullptr) {
            result.second = labels.first().first->text(QAccessible::Name).toStdString();
        }
    };
    onUiThread(read);
    return result;
}

}  // namespace quilmo::uitest
