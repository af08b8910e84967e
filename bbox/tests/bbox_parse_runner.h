// Runs the bbox_parse program on an image made by the image builders, in a
// temporary folder, and reads back what it wrote.
#ifndef BBOX_TESTS_BBOX_PARSE_RUNNER_H
#define BBOX_TESTS_BBOX_PARSE_RUNNER_H

#include <fstream>
#include <string>
#include <vector>

#include "bbox_image_builder.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace bbox_test {

class ParseRun {
public:
    // Runs `bbox_parse kind <image> <root>/out [number]`.
    testsupport::ProgramResult Run(const std::string &kind, const Image &image, const std::string &number = "")
    {
        root_.WriteFile("/image.bin", image.Str(), 0600);
        std::vector<std::string> argv = {testsupport::BuiltProgram("bbox_parse"), kind, root_.Path("/image.bin"),
                                         Out()};
        if (!number.empty()) {
            argv.push_back(number);
        }
        last_ = testsupport::RunProgram(argv);
        return last_;
    }

    std::string Out() const { return root_.Root() + "/out"; }
    bool Has(const std::string &rel) const { return root_.Exists("/out/" + rel); }
    std::string Read(const std::string &rel) const { return Has(rel) ? root_.ReadFile("/out/" + rel) : ""; }
    // The dump log lines the program printed.
    bool Logged(const std::string &text) const { return last_.out.find(text) != std::string::npos; }
    const testsupport::Sysroot &Root() const { return root_; }

private:
    testsupport::Sysroot root_;
    testsupport::ProgramResult last_;
};

}  // namespace bbox_test

#endif
