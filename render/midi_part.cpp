#include "midi_part.h"

// smf.h includes glib.h inside its extern "C", where C++ cannot take it;
// included first, glib.h is not read again there.
#include <glib.h>
#include <smf.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kFirstSystemMessage = 0xF0;

struct SmfDelete {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// libsmf reports through GLib's log; its last complaint becomes the reason
// given, instead of a CRITICAL line on the terminal.
void keep_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer reason) {
    *static_cast<std::string*>(reason) = message ? message : "";
}

// Three bytes of a channel message, status first.
bool is_channel_message(const smf_event_t* event) {
    const unsigned char* b = event->midi_buffer;
    return event->midi_buffer_length == 3 && (b[0] & kStatusBit) != 0 && b[0] < kFirstSystemMessage &&
           (b[1] & kStatusBit) == 0 && (b[2] & kStatusBit) == 0;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// libsmf keeps the record smf_new made for a file it then refuses (smf_load's
// error path); that leak is the library's, and the sanitized build's leak
// check is for the renderer's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:smf_new\n"; }   // NOLINT
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }  // NOLINT
#endif

MidiPart read_midi_part(const std::string& path, double rate) {
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        throw BadMidiFile("--midi " + path + ": " + std::strerror(errno));
    }
    char magic[4] = {};
    const bool is_midi =
        std::fread(magic, 1, sizeof magic, probe) == sizeof magic && std::memcmp(magic, "MThd", 4) == 0;
    // libsmf reads what it can of a file cut short, with a warning; the
    // chunk lengths, each after its 4-byte name, show where the file should end.
    std::uint64_t claimed = 0;
    std::uint8_t length[4];
    while (is_midi && std::fseek(probe, static_cast<long>(claimed + 4), SEEK_SET) == 0 &&
           std::fread(length, 1, 4, probe) == 4) {
        claimed += 8 + (std::uint64_t{length[0]} << 24 | std::uint64_t{length[1]} << 16 |
                        std::uint64_t{length[2]} << 8 | length[3]);
    }
    std::fseek(probe, 0, SEEK_END);
    const auto size = static_cast<std::uint64_t>(std::ftell(probe));
    std::fclose(probe);
    if (!is_midi) {
        throw BadMidiFile("--midi " + path + " is not a Standard MIDI File (it does not start with MThd)");
    }
    if (claimed > size) {
        throw BadMidiFile("--midi " + path + " is cut short: its chunks need " + std::to_string(claimed) +
                          " bytes, the file has " + std::to_string(size));
    }

    std::string reason;
    const GLogFunc previous = g_log_set_default_handler(keep_message, &reason);
    std::unique_ptr<smf_t, SmfDelete> smf(smf_load(path.c_str()));
    MidiPart part{{}, 0, 0};
    if (smf) {
        for (smf_event_t* event = smf_get_next_event(smf.get()); event; event = smf_get_next_event(smf.get())) {
            if (!is_channel_message(event)) {
                continue;
            }
            MidiEvent e{static_cast<std::uint64_t>(std::llround(event->time_seconds * rate)), {}};
            std::memcpy(e.bytes, event->midi_buffer, 3);
            if ((e.bytes[0] & 0xF0) == kNoteOn && e.bytes[2] > 0) {
                part.last_note_frame = e.frame;
                ++part.notes;
            }
            part.events.push_back(e);
        }
    }
    g_log_set_default_handler(previous, nullptr);
    if (!smf) {
        throw BadMidiFile("--midi " + path + " cannot be read as a Standard MIDI File" +
                          (reason.empty() ? "" : " (libsmf: " + reason + ")"));
    }
    if (part.notes == 0) {
        throw BadMidiFile("--midi " + path + " has no notes to play");
    }
    return part;
}
