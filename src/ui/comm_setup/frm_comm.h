#pragma once
// frmComm, "Communications Setup": the operator picks protocol, parity, stop
// bits and device type, then the communications type. A thin layer over
// CommSetupModel: every control calls the model, which redraws the screen
// through changed() and leads on through the hooks the screen gives it.
#include "setup/comm_setup_model.h"

#include <QWidget>
#include <array>
#include <memory>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace gs::ui {

class Screens;

class frmComm : public QWidget {
    Q_OBJECT
public:
    explicit frmComm(Screens& screens, QWidget* parent = nullptr);
    ~frmComm() override;

    CommSetupModel& model() { return *m_model; }

    // Every time the screen becomes active: re-read Settings.SSS and rebuild.
    void Form_Activate();
    // How many times the activation ran (for tests).
    int activations() const { return m_activations; }

    // The controls, by the names the screen gives them.
    QLabel* lblComm;
    QLabel* lblType;
    QPushButton* cmd232;
    QPushButton* cmd485FD;
    QPushButton* cmd485HD;
    QPushButton* cmdEthernet;
    QPushButton* cmdNone;
    QGroupBox* fraProto;
    std::array<QRadioButton*, 3> optProto;
    QGroupBox* fraParity;
    std::array<QRadioButton*, 3> optParity;
    QGroupBox* fraStopBits;
    std::array<QRadioButton*, 3> optStopBits;
    QGroupBox* fraDataBits;
    QLabel* lblDataBits;
    QGroupBox* fraType;
    std::array<QRadioButton*, 4> optDevice;
    QLabel* lblOne;
    QPushButton* cmdOneYes;
    QPushButton* cmdOneNo;
    QLabel* lblInitial;
    QLineEdit* txtInitial;
    QPushButton* cmdHelp;
    QPushButton* cmdQuit;

protected:
    bool event(QEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void refresh();
    void reportFileError();
    // Quit's way out, after the model saved: tell a failed save, shut the
    // link down, end.
    void quit();

    Screens& m_screens;
    std::unique_ptr<CommSetupModel> m_model;
    int m_activations = 0;
    QString m_reportedError;
    bool m_otherScreenWasActive = true;  // the first activation always runs
    bool m_quitting = false;
    bool m_activationDeferred = false;  // shown while an operation ran
};

}  // namespace gs::ui
