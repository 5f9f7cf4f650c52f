#pragma once
// An option group as one Tab stop: Tab reaches the option chosen (the first
// one that can be chosen when none is), and the arrow keys move to the
// previous or next option and choose it, skipping those hidden or disabled.
// For option buttons whose checks the screen's model sets (not exclusive by
// themselves).
#include <QList>
#include <QObject>

class QAbstractButton;

namespace gs::ui {

class OptionGroupKeys : public QObject {
    Q_OBJECT
public:
    // The options in their order; the object lives as long as the first
    // option's parent.
    static OptionGroupKeys* Install(const QList<QAbstractButton*>& options);

    // Gives the Tab stop to the option chosen (called on every check change).
    void UpdateTabStop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit OptionGroupKeys(const QList<QAbstractButton*>& options, QObject* parent);
    QList<QAbstractButton*> m_options;
};

}  // namespace gs::ui
