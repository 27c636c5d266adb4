#pragma once
#include <optional>
#include <string_view>

// What the encoder reports while it runs, to a window titled "mpcdispatcher":
//   "#START#MP+ v<version> SV<n>"   "#PARAM#<n>#"
//   "#STAT#<kbps>k <speed>x <percent>%#"   "#EOF#"
// The text comes from another process, so anything else is refused.
struct TEncoderMessage {
    enum class TKind { Start, Param, Stat, Eof };
    TKind Kind = TKind::Start;
    int Percent = 0; // Stat: 0 to 100, the fraction cut off; Eof: 100
};

std::optional<TEncoderMessage> ParseEncoderMessage(std::string_view text);
