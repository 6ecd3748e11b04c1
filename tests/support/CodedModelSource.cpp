/*
 * Returns the text of model methods that recover token codes from sound, for use inside a larger
 * model source. The first method turns audio into tone amplitudes and the second reads codes from
 * those rows; the third reads the same kind of code from mel bands instead. A code fills a group
 * of 8 frames: a pilot tone, 13 token bits, 3 further bits and one that makes the number of ones
 * even.
 */
#include "tests/support/CodedModelSource.hpp"

#include <charconv>

#include "tests/support/CodedSpeech.hpp"
#include "tests/support/ToneMelBands.hpp"

namespace testsupport {

// Frame f covers the 160 samples centred on sample 160 x f, which is why 80 zeros go on both ends;
// 1600 samples give 11 frames. Taking the phase product modulo 160 keeps it small before it
// becomes a float. The factor 2/160 makes a sine that fits a bin exactly show its own amplitude.
// Rows 81 to 127 stay zero.
std::string codedFeaturesSource() {
    return R"(
def features(self, audio_signal, audio_length):
    samples = audio_signal.size(1)
    frames = samples // 160 + 1
    padding = torch.zeros(80)
    padded = torch.cat([padding, audio_signal[0], padding])
    windows = padded[0:frames * 160].reshape(frames, 160)
    phase = ((torch.arange(160).unsqueeze(1) * torch.arange(81).unsqueeze(0)) % 160).float() * (6.283185307179586 / 160.0)
    real = torch.matmul(windows, torch.cos(phase))
    imaginary = torch.matmul(windows, torch.sin(phase))
    amplitude = torch.sqrt(real * real + imaginary * imaginary) * (2.0 / 160.0)
    length = torch.clamp(torch.div(audio_length.reshape(-1)[0:1].long(), 160, rounding_mode='floor') + 1, 0, frames)
    valid = (torch.arange(frames).unsqueeze(1) < length).float()
    mel = torch.zeros(1, 128, frames)
    mel[0, 0:81, :] = (amplitude * valid).t()
    return mel, length.int()
)";
}

std::string codedFramesSource(int blankId) {
    char threshold[32];
    // to_chars writes no terminating null, so the string is built up to the returned end.
    const auto end = std::to_chars(threshold, threshold + sizeof threshold,
                                   static_cast<float>(CodedSpeech::toneAmplitude / 2)).ptr;
    // The minimum over frames 2 to 6 of a group demands a tone throughout its middle and ignores
    // its edges. A last group with fewer than 7 frames is filled with zeros and so fails the pilot
    // test. Token 5 with duration 2 sets bits 0, 2 and 14, so bit 16 must be set too. Floor
    // division turns a length of 0 into 0 groups.
    return R"(
def frames(self, mel, mel_length):
    frames = mel.size(2)
    count = (frames - 1) // 8 + 1
    length = torch.clamp(torch.div(mel_length.reshape(-1)[0:1].long() - 1, 8, rounding_mode='floor') + 1, 0, count)
    padded = torch.cat([mel[0, 0:40, :], torch.zeros(40, count * 8 - frames)], 1)
    amplitude = torch.amin(padded.reshape(40, count, 8)[:, :, 2:7], 2)
    pilot = amplitude[4]
    bits = (amplitude[6:40:2] >= 0.5 * pilot).long()
    token = (bits[0:13] * torch.pow(2, torch.arange(13)).unsqueeze(1)).sum(0)
    duration = bits[13] + 2 * bits[14] + 4 * bits[15]
    valid = torch.arange(count) < length
    flag = (pilot >= float()" + std::string(threshold, end) + R"()) & (bits.sum(0) % 2 == 0) & (duration >= 1) & (duration <= 4) & (token < )" +
           std::to_string(blankId) + R"() & valid
    return flag, token, duration, length
)";
}

// The bands must number exactly 18, pilot first, to fit the reshape. Offsets are clamped only to
// keep the lookup in range; "inside" then rejects groups whose middle frames leave the valid
// input.
std::string codedMelCodeSource(MelScale scale) {
    std::string bands;
    for (const int band : codedToneBands()) bands += (bands.empty() ? "" : ", ") + std::to_string(band);
    std::string source = R"(
def melCode(self, mel, mel_length, first: int, count: int):
    frames = mel.size(2)
    valid = min(frames, int(mel_length.reshape(-1)[0]))
    rows = mel[0].index_select(0, torch.tensor([)" + bands + R"(]))
    offsets = first + 8 * torch.arange(count).unsqueeze(1) + torch.arange(2, 7).unsqueeze(0)
    inside = ((offsets < valid) & (offsets >= 0)).all(1)
    columns = torch.clamp(offsets, 0, max(frames - 1, 0)).reshape(-1)
    level = torch.amin(rows.index_select(1, columns).reshape(18, count, 5), 2)
)";
    if (scale == MelScale::logMel) {
        source += "    on = level >= -7.0\n";
    } else {
        // Without a fixed level, each band is measured against its own range: from -2 to 2, it is
        // on from 1 upwards. A band that never changes counts as off, so the pilot must also pause
        // somewhere in the input.
        source += R"(    span = rows[:, 0:max(valid, 1)]
    low = torch.amin(span, 1, keepdim=True)
    high = torch.amax(span, 1, keepdim=True)
    on = ((level - low) >= 0.75 * (high - low)) & ((high - low) > 0.5)
)";
    }
    source += R"(    bits = on[1:18].long()
    token = (bits[0:13] * torch.pow(2, torch.arange(13)).unsqueeze(1)).sum(0)
    ordinal = bits[13] + 2 * bits[14] + 4 * bits[15]
    flag = on[0] & (bits.sum(0) % 2 == 0) & inside
    return flag, token, ordinal
)";
    return source;
}

}  // namespace testsupport
