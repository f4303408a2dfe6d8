// Reader of the NIST CAVS response files that Debian's python3-cryptography-vectors installs:
// "[P-256,SHA-256]" section headers and "Name = value" records separated by blank lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tessary::test {

struct NistRecord {
    std::string Section;  // the last "[...]" header, without brackets
    std::map<std::string, std::string> Fields;
    const std::string& operator[](const std::string& name) const { return Fields.at(name); }
    bool Has(const std::string& name) const { return Fields.count(name) != 0; }
};

inline std::string CryptographyVectors(const std::string& relative) {
    return "/usr/lib/python3/dist-packages/cryptography_vectors/" + relative;
}

inline std::vector<NistRecord> ReadNistRecords(const std::string& path) {
    std::vector<NistRecord> records;
    std::ifstream in(path);
    std::string line, section;
    NistRecord current;
    auto flush = [&] {
        if (!current.Fields.empty()) records.push_back(current);
        current = NistRecord{};
        current.Section = section;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') {
            flush();
            continue;
        }
        if (line[0] == '[') {
            flush();
            // Headers that name a method ("[B.4.2 Key Pair Generation ...]") keep the curve.
            if (line.find(' ') != std::string::npos) continue;
            section = line.substr(1, line.find(']') - 1);
            current.Section = section;
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        current.Fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
    flush();
    return records;
}

}  // namespace tessary::test
