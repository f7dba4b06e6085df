// Standard MIDI Files for the tests that play a part: written byte by byte
// from the file format, so that a test can make any file it needs, the
// broken ones included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace midi_file {

// One event of a track at an absolute tick. A meta event is written as
// 0xFF, its type and its data: the writer puts the length in.
struct TimedEvent {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

inline void put_variable_length(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

inline void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The bytes of a file of format 0 (one track) or 1 (more), `ticks_per_beat`
// to a quarter note; each track's events in time order.
inline std::vector<std::uint8_t> bytes(std::uint16_t ticks_per_beat,
                                       const std::vector<std::vector<TimedEvent>>& tracks) {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd'};
    put_be(out, 6, 4);
    put_be(out, tracks.size() == 1 ? 0 : 1, 2);
    put_be(out, static_cast<std::uint32_t>(tracks.size()), 2);
    put_be(out, ticks_per_beat, 2);
    for (const auto& track : tracks) {
        std::vector<std::uint8_t> body;
        std::uint32_t last = 0;
        for (const TimedEvent& e : track) {
            put_variable_length(body, e.tick - last);
            last = e.tick;
            if (!e.bytes.empty() && e.bytes[0] == 0xFF) {
                body.insert(body.end(), e.bytes.begin(), e.bytes.begin() + 2);
                put_variable_length(body, static_cast<std::uint32_t>(e.bytes.size() - 2));
                body.insert(body.end(), e.bytes.begin() + 2, e.bytes.end());
            } else {
                body.insert(body.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});  // end of track
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, static_cast<std::uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

inline void write(const std::string& path, std::uint16_t ticks_per_beat,
                  const std::vector<std::vector<TimedEvent>>& tracks) {
    const std::vector<std::uint8_t> b = bytes(ticks_per_beat, tracks);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace midi_file
