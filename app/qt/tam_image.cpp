/*
 * Implements a picture button that loads its XPM image by name from the resources and draws it
 * centred, shifted one pixel while pressed.
 */
#include "app/qt/tam_image.h"

#include <QPainter>

#include "engine/context.h"

namespace isp {

TAMImage::TAMImage(const IResources& resources, QWidget* parent)
    : QAbstractButton(parent), resources_(resources) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void TAMImage::load(const QString& name) {
    // The same name with a picture already loaded only repaints, so toggling with one name skips
    // reloading.
    if (name == name_ && !picture_.isNull()) {
        update();
        return;
    }
    name_ = name;
    std::string bytes;
    // A missing resource or data that fails to load leaves a null picture, and a null picture
    // paints nothing.
    picture_ = QImage();
    if (resources_.find(name.toStdString(), bytes))
        picture_.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "XPM");
    update();
}

void TAMImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (picture_.isNull()) return;
    QPoint at((width() - picture_.width()) / 2, (height() - picture_.height()) / 2);
    if (isDown()) at += QPoint(1, 1);
    p.drawImage(at, picture_);
}

}  // namespace isp
