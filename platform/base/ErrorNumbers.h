#pragma once

// Every error number the adapters throw and the forms or the table read back,
// in one place. The numbers are those the program's handlers and messages
// have always used; the names say what each means.
namespace platform::errnum {

// The language and the toolkit.
inline constexpr int IllegalFunctionCall = 5;  // also any failure without a number of its own
inline constexpr int Overflow = 6;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int TypeMismatch = 13;
inline constexpr int DeviceUnavailable = 68;
inline constexpr int PermissionDenied = 70;
inline constexpr int DiskNotReady = 71;
inline constexpr int PathFileAccess = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int ObjectNotSet = 91;   // a step needs an object an earlier step did not make
inline constexpr int InvalidUseOfNull = 94;
inline constexpr int InvalidPropertyValue = 380;

// The data access objects.
inline constexpr int EngineFailure = 3000;
inline constexpr int UpdateWithoutEdit = 3020;
inline constexpr int NoCurrentRecord = 3021;
inline constexpr int FileNotFound = 3024;
inline constexpr int CommitWithoutBegin = 3034;
inline constexpr int TableNotFound = 3078;
inline constexpr int FieldTooSmall = 3163;
inline constexpr int ItemNotFound = 3265;
inline constexpr int NotADatabase = 3343;
inline constexpr int ObjectClosed = 3420;

}  // namespace platform::errnum
