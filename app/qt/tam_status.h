#pragma once
// TAMStatus: draws the status panel model as fixed-width character cells, each in its
// attribute's colour and weight, with the progress percentage of the current line shading the
// part not yet done. A line the panel shows cut gives its whole text as its tooltip.
#include <QFont>
#include <QImage>
#include <QWidget>

#include "components/status_panel.h"

namespace isp {

class TAMStatus : public QWidget {
    Q_OBJECT
public:
    TAMStatus(StatusPanel& model, QWidget* parent = nullptr);

    // Colours from the palette, the fixed-pitch font at 12 points, then AMclear.
    void AMinit();
    // The canvas font size in points (the main window sets 10).
    void setFontPointSize(int points);
    // Measures the font, sets the model's columns and rows, clears.
    void AMclear();
    // The room the panel's design cells need in the current font: the design shows 84 columns
    // of 13 lines (8 x 16 pixel cells in 672 x 208).
    static constexpr int kDesignColumns = 84, kDesignRows = 13;
    QSize designSize() const;
    // Redraw from the model.
    void refresh();

    const PanelColours& colours() const { return colours_; }
    int charWidth() const { return charWidth_; }
    int lineHeight() const { return lineHeight_; }
    const QImage& image() const { return image_; }
    const QFont& panelFont() const { return font_; }
    // The tooltip at a point of the panel: the line's whole text when the panel cuts it, else
    // nothing.
    QString toolTipAt(QPoint at) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    void render();
    // Character width and line height of the current font.
    QSize cell() const;

    StatusPanel& model_;
    PanelColours colours_;
    QFont font_, bold_;
    int charWidth_ = 8, lineHeight_ = 16, baseline_ = 12;
    QImage image_;
    QSize measured_;  // size the model's geometry was computed for
};

}  // namespace isp
