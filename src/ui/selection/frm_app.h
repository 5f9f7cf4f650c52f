#pragma once
// The instrument selection screens: frmApp (standard editions) and frmAppQBX
// (the private-label edition). They map widgets to the selection models; the
// rules live in setup/selection_model.h.
#include "setup/selection_model.h"

#include <QWidget>
#include <array>
#include <functional>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace gs::ui {

class frmApp : public QWidget {
    Q_OBJECT
public:
    // The hooks' Unload is filled in by the screen (hide and delete itself,
    // then `unloaded`); the caller's Unload, when given, runs after that.
    explicit frmApp(SelectionContext context, QWidget* parent = nullptr);

    SelectionModel& Model() { return *m_model; }
    // Shows the screen (brought to the front when already shown) and runs
    // its activation: the selections are rebuilt from Settings.SSS.
    void ShowScreen();
    // Runs each time the screen becomes active after another screen of the
    // program was (switching to another program and back does not count).
    void Form_Activate();
    int activations() const { return m_activations; }
    // While this answers true (an attempt or a node operation runs) an
    // activation waits; ActivationResumed() runs it once the wait is over.
    void SetActivationHeld(std::function<bool()> held) { m_held = std::move(held); }
    void ActivationResumed();

signals:
    void unloaded();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void sync();
    void unload();

    SelectionModel* m_model = nullptr;
    std::function<bool()> m_held;
    int m_activations = 0;
    bool m_otherScreenWasActive = true;
    bool m_activationDeferred = false;
    std::array<QRadioButton*, SelectionModel::OptionCount> m_options{};
    QList<QWidget*> m_prefixControls;
    QPushButton* m_contin = nullptr;
    bool m_unloading = false;
};

class frmAppQBX : public QWidget {
    Q_OBJECT
public:
    explicit frmAppQBX(SelectionContext context, QWidget* parent = nullptr);

    PrivateLabelSelectionModel& Model() { return *m_model; }
    void ShowScreen();

signals:
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void sync();
    void unload();

    PrivateLabelSelectionModel* m_model = nullptr;
    QRadioButton* m_dpm = nullptr;
    QRadioButton* m_txmr = nullptr;
    bool m_unloading = false;
};

}  // namespace gs::ui
