#pragma once
// TAMImage: a picture button. Enabling or disabling it also swaps its picture, loaded from the
// program's "Data" resources ("IA_..." active, "II_..." inactive).
#include <QAbstractButton>
#include <QImage>

namespace isp {

class IResources;

class TAMImage : public QAbstractButton {
    Q_OBJECT
public:
    TAMImage(const IResources& resources, QWidget* parent = nullptr);

    void AMenable(const QString& resourceName) { setEnabled(true); load(resourceName); }
    void AMdisable(const QString& resourceName) { setEnabled(false); load(resourceName); }
    const QString& pictureName() const { return name_; }
    const QImage& picture() const { return picture_; }
    QSize sizeHint() const override { return {31, 31}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void load(const QString& name);
    const IResources& resources_;
    QString name_;
    QImage picture_;
};

}  // namespace isp
