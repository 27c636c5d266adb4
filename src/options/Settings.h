#pragma once
#include "Options.h"
#include "Profile.h"
#include <string>

inline constexpr const char* kSettingsFileName = "Quorvane.ini";
inline constexpr const char* kSection = "Options";

// Keys in the order they are read and written.
inline constexpr const char* kKeyLeft = "Left";
inline constexpr const char* kKeyTop = "Top";
inline constexpr const char* kKeyEncoder = "Encoder";
inline constexpr const char* kKeyDecoder = "Decoder";
inline constexpr const char* kKeySwitches = "Switches";
inline constexpr const char* kKeyDecoderSwitches = "DecoderSwitches";
inline constexpr const char* kKeyImage = "Image";
inline constexpr const char* kKeyOutputDir = "OutputDir";
inline constexpr const char* kKeyStayOnTop = "StayOnTop";
inline constexpr const char* kKeyMinimize = "Minimize";
inline constexpr const char* kKeyDeleteSource = "DeleteSource";

// Longest value kept on reading; the system's read buffer is 1024 bytes.
inline constexpr std::size_t kMaxValueLength = 1023;

// The window whose screen position is kept with the options.
class IPlacedWindow {
public:
    virtual ~IPlacedWindow() = default;
    virtual int Left() const = 0;
    virtual int Top() const = 0;
    virtual void SetLeft(int value) = 0;
    virtual void SetTop(int value) = 0;
};

// Signed decimal, or hexadecimal after "$"; anything else gives `def`.
int StrToIntDef(const std::string& text, int def);

std::string ReadString(IProfile& profile, const std::string& key, const std::string& def);
int ReadInteger(IProfile& profile, const std::string& key, int def);
bool ReadBool(IProfile& profile, const std::string& key, bool def);

// Moves the window to the stored position, then fills `options`; absent keys keep their defaults.
void LoadSettings(IProfile& profile, IPlacedWindow& window, TOptions& options);
// Writes all keys in order; a failed write throws and leaves the later keys unwritten.
void SaveSettings(IProfile& profile, const IPlacedWindow& window, const TOptions& options);
