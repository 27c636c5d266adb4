#pragma once
#include "Options.h"
#include "Profile.h"

#include <memory>
#include <string>
#include <string_view>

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
inline constexpr const char* kKeyParallel = "Parallel";
inline constexpr const char* kKeyReplayGain = "ReplayGain";
inline constexpr const char* kKeySkipExisting = "SkipExisting";

// Longest value kept on reading, in characters; the system's read buffer holds 1024.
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

// A stored value as the system's profile calls give it: without the blanks
// at its ends, and without one pair of matching quotes (" or ') round it.
std::string StoredValue(std::string_view text);
// What to store so that a value reads back as it is: inside one more pair
// of quotes when it has blanks at an end or a pair of quotes round it.
std::string ProfileValue(const std::string& value);

// Signed decimal, or hexadecimal after "$"; anything else gives `def`.
int StrToIntDef(const std::string& text, int def);

std::string ReadString(IProfile& profile, const std::string& key, const std::string& def);
int ReadInteger(IProfile& profile, const std::string& key, int def);
bool ReadBool(IProfile& profile, const std::string& key, bool def);

// Moves the window to the stored position, then fills `options`; absent keys keep their defaults.
void LoadSettings(IProfile& profile, IPlacedWindow& window, TOptions& options);
// Writes all keys in order; a failed write throws and leaves the later keys unwritten.
void SaveSettings(IProfile& profile, const IPlacedWindow& window, const TOptions& options);

// The places a settings file can be.
class ISettingsPlaces {
public:
    virtual ~ISettingsPlaces() = default;
    virtual std::string BesideProgram() = 0;
    // In the user's application-data folder; empty when there is none.
    virtual std::string UserFile() = 0;
    virtual bool Exists(const std::string& path) = 0;
    // An existing file opens for writing, or a new one can be made there.
    virtual bool Writable(const std::string& path) = 0;
    // For writing, the file's folder is made first.
    virtual std::unique_ptr<IProfile> Open(const std::string& path, bool forWriting) = 0;
};

// The file beside the program is the one used as long as it can be written.
// Where it cannot (a program under Program Files), the settings are kept in
// the user's own file instead of being lost at every exit.
void LoadSettings(ISettingsPlaces& places, IPlacedWindow& window, TOptions& options);
// Throws the error of the file beside the program when neither can be written.
void SaveSettings(ISettingsPlaces& places, const IPlacedWindow& window, const TOptions& options);
// The folder the settings are kept in, by the rules above, with its
// backslash: the ledger of conversions and the run log lie beside them.
std::string SettingsFolder(ISettingsPlaces& places);
