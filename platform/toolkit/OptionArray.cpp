#include "platform/toolkit/OptionArray.h"

#include "platform/base/Error.h"

namespace platform {

void OptionButton::nextCheckState()
{
    // Only turning on is a user action here: a click on the member that is
    // already on leaves it on and raises no Click.
    if (!isChecked()) emit UserChoseOn();
}

void OptionButton::focusInEvent(QFocusEvent* event)
{
    QRadioButton::focusInEvent(event);
    // Qt takes the tab stop away from the other auto-exclusive buttons of the
    // frame whenever one takes the focus; each member keeps its own here.
    if (QWidget* frame = parentWidget())
        for (auto* b : frame->findChildren<OptionButton*>(Qt::FindDirectChildrenOnly))
            b->setFocusPolicy(static_cast<Qt::FocusPolicy>(b->focusPolicy() | Qt::TabFocus));
}

namespace {

// An auto-exclusive button that is on refuses to turn off. Exclusivity is
// dropped only for this moment: while it is off, Qt reports the button to
// screen readers as a check box.
void TurnOff(OptionButton& m)
{
    if (!m.isChecked()) return;
    m.setAutoExclusive(false);
    m.setChecked(false);
    m.setAutoExclusive(true);
}

}  // namespace

OptionArray::OptionArray(OptionButton& first, OptionButton& second, QObject* parent)
    : QObject(parent), members_{&first, &second}
{
    for (int i = 0; i < 2; ++i)
        connect(members_[i], &OptionButton::UserChoseOn, this, [this, i] { SetValue(i, true); });
}

OptionButton& OptionArray::Member(int index) const
{
    if (index < 0 || index > 1) throw Error("no such option", errnum::SubscriptOutOfRange);
    return *members_[index];
}

bool OptionArray::Value(int index) const { return Member(index).isChecked(); }

void OptionArray::SetValue(int index, bool on)
{
    OptionButton& m = Member(index);
    if (!on) {
        TurnOff(m);
        return;
    }
    if (m.isChecked()) return;
    TurnOff(Member(1 - index));
    m.setChecked(true);
    emit Click(index);
}

}  // namespace platform
