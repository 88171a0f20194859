/*
 * Reads a finished recording back and checks that row n carries value n of the board's stream, in
 * both its frame and value columns, with elapsed times that never run backwards. Only the first
 * fault is kept as text; rows and bytes are counted to the end.
 */
#include <cstdlib>
#include <fstream>

#include "EndToEnd/Common.h"

namespace EndToEnd {

RecordingCheck CheckRecording(const std::string& path, uint64_t frames) {
    RecordingCheck result;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line != "time,elapsed_ms,frame,value") {
        result.error = "no header";
        return result;
    }
    result.bytes = line.size() + 1;
    long long lastElapsed = 0;
    while (std::getline(file, line)) {
        result.bytes += line.size() + 1;
        // A missing comma gives npos, and npos + 1 wraps to 0, so the later searches start at the
        // line's beginning instead of throwing.
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        const size_t c = line.find(',', b + 1);
        const long long elapsed = std::atoll(line.c_str() + a + 1);
        const std::string frame = line.substr(b + 1, c - b - 1);
        const std::string value = std::to_string(StreamValue(result.rows));
        // The length test must come first: it makes line[23] readable.
        if (line.size() < 30 || (line[23] != '+' && line[23] != '-') || c == std::string::npos ||
            frame != "#!" + value || line.substr(c + 1) != value || elapsed < lastElapsed) {
            if (result.error.empty())
                result.error = "row " + std::to_string(result.rows) + " is \"" + line + "\"";
        }
        lastElapsed = elapsed;
        ++result.rows;
    }
    if (result.rows != frames && result.error.empty())
        result.error = std::to_string(result.rows) + " rows for " + std::to_string(frames) + " frames";
    return result;
}

}  // namespace EndToEnd
