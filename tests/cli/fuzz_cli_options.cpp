// libFuzzer target for vantor-cli's command line: the input is split at NUL bytes into
// arguments. Whatever they are, parsing ends with either a reason or a usable set of options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    cli::TCliOptions options;
    std::string error;
    const bool ok = cli::ParseCliOptions(args, options, error);
    fuzz::Check(ok == error.empty());
    // The reason is one line of text.
    for (char c : error) fuzz::Check(static_cast<unsigned char>(c) >= 32 && c != 127);
    if (ok && !options.Help && !options.Version && !options.List) {
        fuzz::Check(options.Kind != cli::TTargetKind::None);
        fuzz::Check(options.DataBits >= 5 && options.DataBits <= 8);
        fuzz::Check(options.StopBits == 1 || options.StopBits == 2 ||
                    (options.StopBits == 15 && options.DataBits == 5));
        fuzz::Check(options.Baud >= 50 && options.Baud <= 4000000);
        if (options.Kind == cli::TTargetKind::Serial) {
            fuzz::Check(options.ComNumber != 0 || !options.DevicePath.empty());
        } else {
            fuzz::Check(options.NetPort != 0);
        }
        if (options.Socks != svNone) fuzz::Check(options.SocksPort != 0);
        for (const auto& step : options.Steps) {
            if (step.Kind == cli::TScriptStep::TKind::Expect) fuzz::Check(!step.Text.empty());
        }
    }
    return 0;
}
