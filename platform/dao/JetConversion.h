#pragma once

// Test access to the steps of a Jet conversion: a hook called after each one
// ("copied", "prepared", "kept", "renamed", "done"), so that a test can stop
// the process there.
namespace platform::dao::testing {

using ConversionStepHook = void (*)(const char* step);
void SetConversionStepHook(ConversionStepHook hook);
// Makes the conversion act as on a file system without hard links.
void SetHardLinksRefused(bool refused);

}  // namespace platform::dao::testing
