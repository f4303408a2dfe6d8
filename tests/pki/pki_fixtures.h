// Certificates, PFX files and signed data written once per test run by independent writers
// (openssl, python3-cryptography, osslsigncode); see tests/tools/make_pki_fixtures.sh.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tessary::test {

// A small PE image to sign: the built fixture when there is one, else one compiled here.
inline std::string PkiPeImage(const TempDir& dir) {
    for (const char* name : {"hello64.exe", "hello.exe", "console64.exe"}) {
        std::string p = FixtureDir() + "/" + name;
        if (std::filesystem::exists(p)) return p;
    }
    std::string src = dir / "tiny.c", exe = dir / "tiny.exe";
    WriteTextFile(src, "int main(void) { return 0; }\n");
    RunOk("x86_64-w64-mingw32-gcc -O2 -o " + ShellQuote(exe) + " " + ShellQuote(src));
    return exe;
}

// The folder holding every fixture, generated once per build folder and shared by every test
// process (ctest runs each test alone); the script writes a fresh set aside and renames it.
inline const std::string& PkiFixtures() {
    static const std::string path = [] {
        namespace fs = std::filesystem;
        // The name changes whenever the set grows, so that build folders made before get it.
        const fs::path target = fs::path(BinaryDir()) / "pki-fixtures-2";
        if (!fs::exists(target / "done")) {
            TempDir work;
            RunOk(ShellQuote(SourceDir() + "/tests/tools/make_pki_fixtures.sh") + " " +
                  ShellQuote(target.string()) + " " + ShellQuote(PkiPeImage(work)));
        }
        return target.string();
    }();
    return path;
}

inline std::string PkiFixture(const std::string& name) { return PkiFixtures() + "/" + name; }

// DER bytes of a PEM certificate fixture.
inline ByteArray PkiCertificateDer(const std::string& name) {
    std::string out = RunOk("openssl x509 -in " + ShellQuote(PkiFixture(name)) +
                            " -outform DER | od -An -v -tx1");
    return FromHex(out);
}

}  // namespace tessary::test
