#pragma once
// The five dialogs: the port dialog TISP_RS, the list-choice dialog TISP_CH, the card-address
// dialog TISP_ADR, the expander check list TISP_EXP and the info window TISP_INFO. Each keeps its
// design layout (scaled so that the texts fit) and its own handlers; callers fill them through
// the models of platform/ui.h just before each modal run.
#include <QDialog>

#include <optional>
#include <vector>

#include "app/qt/layout.h"
#include "app/shell/info_text.h"
#include "platform/ui.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace isp {

class TISP_RS : public QDialog {
    Q_OBJECT
public:
    explicit TISP_RS(QWidget* parent);
    // Shows the dialog for the model; writes the choice and the boxes back. True on Ok.
    bool run(PortDialogModel& model);
    // Fills the controls from the model (also after a rescan).
    void fill(const PortDialogModel& model);
    void AMRSClick();
    void BscanClick();

    QScrollArea* AMRS;
    std::vector<QRadioButton*> portButtons;
    QCheckBox *CBslow, *CBrst, *CBrs485, *CBdirectRS, *CBlogging, *CBnoencryption;
    QPushButton *Bscan, *Bok, *Bcancel;
    const DesignLayout& layout() const { return layout_; }

private:
    void writeBack(PortDialogModel& model) const;
    QWidget* list_;
    QButtonGroup* group_;
    DesignLayout layout_;
    PortDialogModel* model_ = nullptr;
};

// TISP_CH and TISP_ADR: a caption, an optional explanation, a sorted drop-down list whose items
// carry a 16-bit value, Ok and Cancel.
class ListDialog : public QDialog {
    Q_OBJECT
public:
    std::optional<uint16_t> run(const ListChoice& choice);
    void fill(const ListChoice& choice);
    QComboBox* list() const { return list_; }
    QPushButton *Bok, *Bcancel;
    const DesignLayout& layout() const { return layout_; }

protected:
    ListDialog(QWidget* parent, bool withText, int listLines);
    void showEvent(QShowEvent* e) override;
    void place();
    virtual void design() = 0;

    QComboBox* list_;
    QLabel* text_ = nullptr;
    DesignLayout layout_;
    QSize client_;
};

class TISP_CH : public ListDialog {
    Q_OBJECT
public:
    explicit TISP_CH(QWidget* parent);
    QLabel* STinfo() const { return text_; }
    QComboBox* CBhardware() const { return list_; }

protected:
    void design() override;
};

class TISP_ADR : public ListDialog {
    Q_OBJECT
public:
    explicit TISP_ADR(QWidget* parent);
    QComboBox* CBadr() const { return list_; }

protected:
    void design() override;
};

class TISP_EXP : public QDialog {
    Q_OBJECT
public:
    explicit TISP_EXP(QWidget* parent);
    bool run(const std::string& caption, std::vector<ExpanderItem>& items);
    void fill(const std::string& caption, const std::vector<ExpanderItem>& items);
    void BallClick();
    void BnoneClick();
    void writeBack(std::vector<ExpanderItem>& items) const;

    QListWidget* CLBexp;
    QPushButton *Ball, *Bnone, *Bok, *Bcancel;
    const DesignLayout& layout() const { return layout_; }

private:
    DesignLayout layout_;
};

class TISP_INFO : public QDialog {
    Q_OBJECT
public:
    explicit TISP_INFO(QWidget* parent);
    // Sizes the memo to the text (from the font's metrics) and fills it.
    void setInfo(const InfoText& info);
    void run(const InfoText& info);
    QPlainTextEdit* Minfo;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

}  // namespace isp
