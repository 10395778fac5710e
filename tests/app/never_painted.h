// A window that is shown and waited on but never painted, for the tests of the watch over the
// program's windows. (Apart from test_support.h: Qt's keywords would reach every test.)
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <string>
#include <utility>

namespace quilmo::apptest {

// What a window that is never painted shows of why.
enum class NeverPaintedBecause {
    // Its picture could not be allocated: Qt says so, as it does where memory has run out
    // ("QImage: out of memory, returning null image"), through its own message handler.
    NoPicture,
    // Nothing says why, as on a display that is stopped or slow: no evidence.
    Unknown,
};

// Keeps every paint from the windows with the given caption: such a window is made, shown and
// waited on, but never reaches the screen. Lives on the application's thread, installed on the
// application; the caption "*" means every window.
class WindowsNeverPainted : public QObject {
public:
    explicit WindowsNeverPainted(std::string caption, NeverPaintedBecause because = NeverPaintedBecause::NoPicture)
        : caption_(std::move(caption)), because_(because) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || !object->isWidgetType()) return false;
        if (caption_ != "*" && static_cast<QWidget*>(object)->window()->windowTitle().toStdString() != caption_)
            return false;
        if (because_ == NeverPaintedBecause::NoPicture) qWarning("QImage: out of memory, returning null image");
        return true;
    }

private:
    std::string caption_;
    NeverPaintedBecause because_;
};

}  // namespace quilmo::apptest
