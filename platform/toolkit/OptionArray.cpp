#include "platform/toolkit/OptionArray.h"

#include "platform/base/Error.h"

namespace platform {

void OptionButton::nextCheckState()
{
    // Only turning on is a user action here; a click on an on member changes
    // nothing, as on the original option buttons.
    if (!isChecked()) emit UserChoseOn();
}

OptionArray::OptionArray(OptionButton& first, OptionButton& second, QObject* parent)
    : QObject(parent), members_{&first, &second}
{
    for (int i = 0; i < 2; ++i) {
        members_[i]->setAutoExclusive(false);
        connect(members_[i], &OptionButton::UserChoseOn, this, [this, i] { SetValue(i, true); });
    }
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
        m.setChecked(false);
        return;
    }
    if (m.isChecked()) return;
    Member(1 - index).setChecked(false);
    m.setChecked(true);
    emit Click(index);
}

}  // namespace platform
