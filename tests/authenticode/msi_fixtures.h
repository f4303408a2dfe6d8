// Installer packages for the MSI tests: made by wixl from the small .wxs files of
// tests/fixtures/msi, signed by osslsigncode where a test needs another signer's package, and
// what msiinfo (an independent reader) lists of them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "authenticode_fixtures.h"
#include "support/oracle_tools.h"
#include "support/test_support.h"

namespace tessary::test {

// A package of tiny.wxs installing one file of payloadSize pseudo-random bytes (seeded, so the
// cabinet does not shrink it); its payload is left beside it as payload.bin.
inline std::string MakeWixlPackage(const TempDir& dir, const std::string& name,
                                   size_t payloadSize) {
    RequireTools({"wixl"});
    // wixl takes the payload's path relative to the folder it runs in.
    const std::string payloadName = name + ".payload.bin";
    const std::string payload = dir / payloadName;
    ByteArray bytes(payloadSize);
    uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(payloadSize);
    for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    WriteFile(payload, bytes);
    const std::string package = dir / (name + ".msi");
    RunOk("cd " + ShellQuote(dir.Path().string()) +
          " && wixl -D PayloadFile=" + ShellQuote(payloadName) + " -o " + ShellQuote(package) +
          " " + ShellQuote(SourceDir() + "/tests/fixtures/msi/tiny.wxs") + " 2>&1");
    return package;
}

// osslsigncode's signature of the package (with the metadata pre-hash when dse), timestamped
// by the local TSA at url, written to out.
inline void OsslSignPackage(const std::string& in, const std::string& out, bool dse,
                            const std::string& url) {
    RequireTools({"osslsigncode"});
    std::filesystem::remove(out);
    RunOk("osslsigncode sign -pkcs12 " + ShellQuote(AuthenticodeFixture("rsa2048-modern.pfx")) +
          " -pass secret -h sha256 -ts " + ShellQuote(url) + (dse ? " -add-msi-dse" : "") +
          " -in " + ShellQuote(in) + " -out " + ShellQuote(out) + " 2>&1");
}

// msiinfo's list of the package's streams, sorted, the signature streams left out.
inline std::vector<std::string> PackageStreams(const std::string& path) {
    RequireTools({"msiinfo"});
    std::istringstream lines(RunOk("msiinfo streams " + ShellQuote(path)));
    std::vector<std::string> streams;
    for (std::string line; std::getline(lines, line);)
        if (line.find("DigitalSignature") == std::string::npos) streams.push_back(line);
    std::sort(streams.begin(), streams.end());
    return streams;
}

// Every table of the package as msiinfo exports it, one text.
inline std::string PackageTables(const std::string& path) {
    RequireTools({"msiinfo"});
    std::istringstream tables(RunOk("msiinfo tables " + ShellQuote(path)));
    std::string all;
    for (std::string table; std::getline(tables, table);)
        all += table + "\n" +
               RunOk("msiinfo export " + ShellQuote(path) + " " + ShellQuote(table)) + "\n";
    return all;
}

}  // namespace tessary::test
