#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/base/Error.h"

namespace platform {

// A procedure running in skip-on-error mode: every step that throws is
// abandoned, the failure is remembered until the procedure ends, and the
// procedure goes on with its next step.
class SkipOnError {
public:
    // Runs one step. Returns true when it completed.
    template <class F>
    bool Step(F&& step) noexcept
    {
        try {
            std::forward<F>(step)();
            return true;
        } catch (const Error& e) {
            Remember(e.number() != 0 ? e.number() : errnum::IllegalFunctionCall, e.what());
        } catch (const std::exception& e) {
            Remember(errnum::IllegalFunctionCall, e.what());
        }
        return false;
    }

    // The condition of an if-statement: one that fails to evaluate counts as
    // true, so the then-branch runs.
    template <class F>
    bool Condition(F&& test) noexcept
    {
        bool result = true;
        Step([&] { result = std::forward<F>(test)(); });
        return result;
    }

    // A loop test: one that fails to evaluate ends the loop, so that the loop
    // always ends.
    template <class F>
    bool LoopTest(F&& test) noexcept
    {
        bool result = false;
        Step([&] { result = std::forward<F>(test)(); });
        return result;
    }

    // A step that fails without running anything: the failure is remembered
    // as any other.
    void Fail(int number) noexcept { Remember(number, "illegal function call"); }

    bool Failed() const noexcept { return failed_; }
    // Number of the last failure, 0 when nothing failed.
    int LastError() const noexcept { return lastError_; }
    // What the first failure said, empty when nothing failed: the cause, where
    // later steps fail only for want of what it did not make.
    const std::string& FirstMessage() const noexcept { return firstMessage_; }

private:
    void Remember(int number, const char* what) noexcept
    {
        if (!failed_) {
            try {
                firstMessage_ = what;
            } catch (const std::exception&) {
                // No memory for the words: the failure itself is remembered.
            }
        }
        failed_ = true;
        lastError_ = number;
    }

    bool failed_ = false;
    int lastError_ = 0;
    std::string firstMessage_;
};

}  // namespace platform
