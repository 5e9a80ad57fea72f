#pragma once

#include <QObject>
#include <QRadioButton>

#include <array>

namespace platform {

// One member of an option-button array. It stays auto-exclusive, so that the
// accessibility interface reports a radio button; the array decides what a
// click does and lets both members be off.
class OptionButton : public QRadioButton {
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;

signals:
    void UserChoseOn();

protected:
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;
};

// Two option buttons sharing a frame. Value(i) set True on an off member turns
// it on, the other off, and raises Click(i); set False turns it off silently.
// A user's click acts as setting True.
class OptionArray : public QObject {
    Q_OBJECT
public:
    OptionArray(OptionButton& first, OptionButton& second, QObject* parent = nullptr);

    bool Value(int index) const;
    void SetValue(int index, bool on);
    OptionButton& Member(int index) const;

signals:
    void Click(int index);

private:
    std::array<OptionButton*, 2> members_;
};

}  // namespace platform
