// What `zylhost status` prints of a survey of the serving processes: a
// table for people, one row per node, or one JSON line for scripts.
#pragma once

#include <chrono>
#include <string>

#include "zylruntime/service_survey.h"

namespace zylhost {

// A duration as people read it: "45s", "4m07s", "2h05m", "3d04h".
std::string Uptime(std::chrono::milliseconds up);

// The table, its header first, then one line "N hosts, M nodes"; uptimes
// as of `now`.
std::string StatusTable(const zylruntime::ServiceSurvey& survey,
                        std::chrono::system_clock::time_point now);

// {"cluster":C,"hosts":[{"host":…,"incarnation":…,…,"nodes":[…]}]} and a newline.
std::string StatusJson(const zylruntime::ServiceSurvey& survey, const std::string& cluster,
                       std::chrono::system_clock::time_point now);

}  // namespace zylhost
