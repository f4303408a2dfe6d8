// Entry point of TessaryCMD: the command line is read by the tool's own tokenizer.
#include "cli/tessary_cmd.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // The password and the private key pass through this process's memory.
    tessary::platform::DisableCoreDumps();
    tessary::platform::InitCommandLine(argc, argv);
    return tessary::RunTessaryCmd();
}
