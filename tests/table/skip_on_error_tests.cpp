// The skip-on-error mode that loading and saving run in.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/base/SkipOnError.h"
#include "tests/support/CaseName.h"

namespace {

using platform::SkipOnError;
namespace errnum = platform::errnum;

// Each case pairs a form of the mode with a body that returns or throws. The parameterised test
// runs the body through that form on a fresh SkipOnError, so nothing remembered carries over
// between cases, then checks the returned value, the failed flag and the number kept. The forms
// differ in what a throwing body makes them return: false for a step, true for a condition, false
// for a loop test.
enum class Form { Step, Condition, LoopTest };
enum class Body { True, False, ThrowsNumbered, ThrowsUnnumbered, ThrowsOther };

struct Case {
    const char* name;
    Form form;
    Body body;
    bool result;  // what the form returns
    // The test also derives the expected Failed() from this, as lastError != 0, so a case cannot
    // describe a failure whose number is 0.
    int lastError;  // 0: nothing remembered
};

// The last two throwing bodies carry no number of their own; the table expects both to be
// remembered as IllegalFunctionCall.
bool Evaluate(Body b)
{
    switch (b) {
    case Body::True: return true;
    case Body::False: return false;
    case Body::ThrowsNumbered: throw platform::Error("no such device", errnum::DeviceUnavailable);
    case Body::ThrowsUnnumbered: throw platform::Error("failed");
    case Body::ThrowsOther: throw std::runtime_error("not ours");
    }
    // Reached for a value outside the enumerators; without it such a call would run off the end of
    // a non-void function.
    return false;
}

const Case kCases[] = {
    // A step returns whether it completed.
    {"step completes", Form::Step, Body::True, true, 0},
    {"step fails with its number", Form::Step, Body::ThrowsNumbered, false, errnum::DeviceUnavailable},
    {"step fails without a number", Form::Step, Body::ThrowsUnnumbered, false, errnum::IllegalFunctionCall},
    {"step fails with a foreign exception", Form::Step, Body::ThrowsOther, false, errnum::IllegalFunctionCall},
    // A condition that fails to evaluate takes the then-branch.
    {"condition true", Form::Condition, Body::True, true, 0},
    {"condition false", Form::Condition, Body::False, false, 0},
    {"condition fails: then-branch", Form::Condition, Body::ThrowsNumbered, true, errnum::DeviceUnavailable},
    {"condition fails foreign: then-branch", Form::Condition, Body::ThrowsOther, true, errnum::IllegalFunctionCall},
    // A loop test that fails to evaluate ends the loop.
    {"loop test true", Form::LoopTest, Body::True, true, 0},
    {"loop test false", Form::LoopTest, Body::False, false, 0},
    {"loop test fails: loop ends", Form::LoopTest, Body::ThrowsNumbered, false, errnum::DeviceUnavailable},
};

class SkipOnErrorForms : public ::testing::TestWithParam<Case> {};

TEST_P(SkipOnErrorForms, ReturnAndRememberAsTheModeSays)
{
    const Case& c = GetParam();
    SkipOnError mode;
    bool result = false;
    switch (c.form) {
    case Form::Step:
        // The lambda drops the result of Evaluate, so a step is judged by completing or throwing,
        // not by true or false.
        result = mode.Step([&] { Evaluate(c.body); });
        break;
    case Form::Condition: result = mode.Condition([&] { return Evaluate(c.body); }); break;
    case Form::LoopTest: result = mode.LoopTest([&] { return Evaluate(c.body); }); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(mode.Failed(), c.lastError != 0);
    EXPECT_EQ(mode.LastError(), c.lastError);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipOnErrorForms, ::testing::ValuesIn(kCases), testsupport::CaseName());

// A failure stays remembered through later steps that complete; the last
// number is the one kept.
TEST(SkipOnError, RemembersUntilTheEndAndKeepsTheLastNumber)
{
    SkipOnError mode;
    mode.Fail(errnum::PathNotFound);
    EXPECT_TRUE(mode.Failed());
    EXPECT_EQ(mode.LastError(), errnum::PathNotFound);
    // The return value speaks for this step alone: it is true although the earlier failure is
    // still remembered.
    EXPECT_TRUE(mode.Step([] {}));
    EXPECT_TRUE(mode.Failed());
    EXPECT_FALSE(mode.Step([] { Evaluate(Body::ThrowsNumbered); }));
    EXPECT_EQ(mode.LastError(), errnum::DeviceUnavailable);
}

}  // namespace
