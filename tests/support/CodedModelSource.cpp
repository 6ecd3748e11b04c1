#include "tests/support/CodedModelSource.hpp"

#include <charconv>

#include "tests/support/CodedSpeech.hpp"

namespace testsupport {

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
    const auto end = std::to_chars(threshold, threshold + sizeof threshold,
                                   static_cast<float>(CodedSpeech::toneAmplitude / 2)).ptr;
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

}  // namespace testsupport
