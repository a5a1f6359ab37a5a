/*
 * Turns findings into text along two paths: textReport joins the lines findingLine builds, while
 * jsonReport writes one object by hand and passes each file name and text through jsonString. Both
 * take the severity's word from severityName, so the two forms agree on it.
 */
#include "check/report_writer.h"

#include <cstdio>

std::string_view severityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test below
        // 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string findingLine(const Finding& finding) {
    std::string line = finding.file;
    line.append(":").append(std::to_string(finding.line)).append(": ");
    line.append(severityName(finding.severity)).append(": ").append(finding.text).append("\n");
    return line;
}

std::string textReport(const std::vector<Finding>& findings, std::string_view clean) {
    if (findings.empty())
        return std::string(clean);
    std::string out;
    for (const Finding& finding : findings)
        out += findingLine(finding);
    return out;
}

// The counts are written as given, not recounted from `findings`.
std::string jsonReport(std::string_view head, int errors, int warnings, const std::vector<Finding>& findings) {
    std::string out = "{";
    // Copied unescaped with a comma after it, so `head` must hold at least one member: an empty
    // one would give {,"errors", which is not JSON.
    out.append(head);
    out += ",\"errors\":" + std::to_string(errors) + ",\"warnings\":" + std::to_string(warnings) + ",\"findings\":[";
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        out.append(i ? "," : "").append("{\"file\":").append(jsonString(f.file));
        out.append(",\"line\":").append(std::to_string(f.line));
        out.append(",\"severity\":\"").append(severityName(f.severity)).append("\"");
        out.append(",\"text\":").append(jsonString(f.text)).append("}");
    }
    return out + "]}\n";
}
