// Placeholder files for the media the stand-in cannot make: a grey PNG for an
// image, a second of silence as WAV for speech and music, and a short text
// file for a video. Every name begins "standin-" and every file says what it
// stands for, so nothing is mistaken for generated media.
#pragma once

#include <string>
#include <string_view>

#include "common/store.hpp"

namespace standin::wendle {

struct PlaceholderRequest {
    std::string kind;               // image, video, music or speech
    std::string source;             // who asked, e.g. "vexa", "qwencloud", "lumafin"
    std::string about;              // the prompt or a description of the work
    int width = 256, height = 256;  // images only
};

// Writes the file under media/ in the fleet home and returns its absolute path.
Result<fs::path> write_placeholder(const Context& context, const PlaceholderRequest& request);

// A WAV file of silence: 16-bit mono PCM at 8000 Hz.
std::string silent_wav(int milliseconds);

// "WxH" or "W*H" with both sides from 1 to 10000; none otherwise.
std::optional<std::pair<int, int>> image_size(std::string_view text);

// The size scaled down so that its longer side is at most `largest`.
std::pair<int, int> fit(std::pair<int, int> size, int largest);

}  // namespace standin::wendle
