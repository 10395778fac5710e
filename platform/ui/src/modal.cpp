// The one way the layer runs a modal window: watched until it is on screen.
#include <QApplication>
#include <QBackingStore>
#include <QDialog>
#include <QEvent>
#include <QPaintDevice>
#include <QVariant>

#include "internal.h"
#include "platform/window_watch.h"

namespace platform::ui {
namespace {

// Tells the watch that the window is on screen: once its first paint into a picture that
// exists is done and the event loop has its turn again (the paint has then gone out to the
// window). A paint into no picture (one that could not be allocated) shows nothing: that is the
// watch's evidence that the window cannot reach the screen.
class OnScreenNote : public QObject {
public:
    explicit OnScreenNote(platform::WatchedWindow& watched) : watched_(watched) {}

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || painted_) return false;
        switch (pictureOf(static_cast<QWidget*>(object))) {
        case Picture::Made:
            painted_ = true;
            QMetaObject::invokeMethod(
                this, [this] { watched_.onScreen(); }, Qt::QueuedConnection);
            break;
        case Picture::NotMade:
            watched_.noPicture();
            break;
        case Picture::NoStore:
            break;
        }
        return false;
    }

private:
    enum class Picture { Made, NotMade, NoStore };
    static Picture pictureOf(QWidget* window) {
        QBackingStore* const store = window->backingStore();
        if (store == nullptr) return Picture::NoStore;
        const QPaintDevice* const device = store->paintDevice();
        return device != nullptr && device->width() > 0 && device->height() > 0 ? Picture::Made : Picture::NotMade;
    }

    platform::WatchedWindow& watched_;
    bool painted_ = false;
};

}  // namespace

int runModal(QDialog& window, platform::WatchedWindow& watched) {
    OnScreenNote onScreen(watched);
    window.installEventFilter(&onScreen);
    const int result = window.exec();
    window.removeEventFilter(&onScreen);
    return result;
}

int runModal(QDialog& window) {
    const QByteArray caption = window.windowTitle().toUtf8();
    platform::WatchedWindow watched(caption.constData());
    return runModal(window, watched);
}

void offerRunModal() {
    if (QCoreApplication::instance() == nullptr) return;
    int (*const entry)(QDialog&) = [](QDialog& window) { return runModal(window); };
    QCoreApplication::instance()->setProperty(platform::kRunModalProperty,
                                              QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
}

}  // namespace platform::ui
