/*
 * Builds the bytes of placeholder media and writes them to disk. write_placeholder names the file
 * from the request's source and kind plus a compacted timestamp, picks the extension by kind, and
 * writes whatever content_of returns. Images become a PNG from placeholder_image with the note
 * passed to encode_png, videos a text note that repeats the request, and every other kind a
 * one-second silent WAV. image_size and fit parse and shrink requested image dimensions and are
 * called on their own, apart from the writer.
 */
#include "wendle/placeholders.hpp"

#include <algorithm>

#include "common/args.hpp"
#include "common/png.hpp"

namespace standin::wendle {

namespace {

// Appends the lowest `bytes` bytes of value, least significant first, as the WAV header fields
// require; 0x0102 with 2 bytes gives 0x02 then 0x01.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Keeps only the first 19 characters of the stamp and drops every '-' and ':', so the result can
// sit inside a file name.
std::string compact_stamp(const Context& context) {
    std::string stamp_text;
    for (char c : stamp(context).substr(0, 19)) {
        if (c != '-' && c != ':') stamp_text += c;
    }
    return stamp_text;  // e.g. 20260804T090507
}

// Any kind other than image or video, music and speech included, gets .wav to match the silent WAV
// content_of produces.
std::string extension_of(std::string_view kind) {
    if (kind == "image") return ".png";
    if (kind == "video") return ".txt";
    return ".wav";
}

std::string content_of(const PlaceholderRequest& request) {
    const std::string note = "stand-in placeholder: no " + request.kind + " was generated (" + request.source +
                             " is not available on this machine)";
    if (request.kind == "image") {
        return encode_png(placeholder_image(request.width, request.height), note);
    }
    // Video requests get a readable text file: the note, a blank line, then the request's
    // description.
    if (request.kind == "video") return note + "\n\nrequested:\n" + request.about + "\n";
    return silent_wav(1000);
}

}  // namespace

std::string silent_wav(int milliseconds) {
    constexpr std::uint32_t rate = 8000;
    // Two bytes per 16-bit mono sample, so 1000 ms gives 8000 * 2 * 1000 / 1000 = 16000 bytes of
    // sample data.
    const std::uint32_t data = rate * 2 * static_cast<std::uint32_t>(milliseconds) / 1000;
    std::string out = "RIFF";
    // The RIFF size counts everything after this field: the 36 bytes of header that follow plus
    // the data, 16036 for one second.
    put_le(out, 36 + data, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);        // fmt chunk size
    put_le(out, 1, 2);         // PCM
    put_le(out, 1, 2);         // mono
    put_le(out, rate, 4);      // sample rate
    put_le(out, rate * 2, 4);  // byte rate
    put_le(out, 2, 2);         // block align
    put_le(out, 16, 2);        // bits per sample
    out += "data";
    put_le(out, data, 4);
    // Zero bytes are silence in signed 16-bit PCM.
    out.append(data, '\0');
    return out;
}

std::optional<std::pair<int, int>> image_size(std::string_view text) {
    // Splits at the first 'x' or '*': "640x480" gives (640, 480), while "640" or any side outside
    // 1 to 10000 gives none.
    const auto split = text.find_first_of("x*");
    if (split == std::string_view::npos) return std::nullopt;
    const auto width = integer(text.substr(0, split)), height = integer(text.substr(split + 1));
    if (!width || !height || *width < 1 || *height < 1 || *width > 10000 || *height > 10000) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(*width), static_cast<int>(*height)};
}

std::pair<int, int> fit(std::pair<int, int> size, int largest) {
    const int longer = std::max(size.first, size.second);
    if (longer <= largest) return size;
    // Both sides scale by largest/longer with integer division and never drop below 1: (1920,
    // 1080) with largest 512 gives (512, 288).
    return {std::max(1, size.first * largest / longer), std::max(1, size.second * largest / longer)};
}

Result<fs::path> write_placeholder(const Context& context, const PlaceholderRequest& request) {
    const fs::path file =
        fs::absolute(context.home / "media" /
                     (new_id("standin-" + request.source + "-" + request.kind + "-" + compact_stamp(context)) +
                      extension_of(request.kind)));
    // A failed write passes its error on and no path is returned.
    if (auto written = write_text(file, content_of(request)); !written) return toolport::unexpected(written.error());
    return file;
}

}  // namespace standin::wendle
