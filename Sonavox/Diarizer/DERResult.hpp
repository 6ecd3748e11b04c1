#pragma once

#include <map>
#include <string>

namespace sonavox {

// A diarization error rate with its components; times are in seconds of speaker time.
struct DERResult {
    // (confusion + falseAlarm + miss) / totalRefSpeech; 0 when there is neither reference speech nor
    // error, +infinity for errors against a reference without speech.
    double der = 0;
    double confusion = 0;       // reference speech given to a wrong speaker
    double falseAlarm = 0;      // hypothesis speakers beyond the reference speakers' count
    double miss = 0;            // reference speakers beyond the hypothesis speakers' count
    double totalRefSpeech = 0;  // scored reference speaker time
    // Hypothesis speaker -> reference speaker, for the mapped hypothesis speakers only.
    std::map<std::string, std::string> mapping;

    bool operator==(const DERResult&) const = default;
};

}  // namespace sonavox
