// bpk: compresses files into frames, restores them, tests and lists them.
// Each file is handled on its own: a failure is reported as
// `bpk: PATH: REASON` and the next file goes on; the status is 1 when any
// failed.
#include "bpk_destination.h"
#include "bpk_failure.h"
#include "bpk_list.h"
#include "bpk_options.h"
#include "bpk_progress.h"
#include "bpk_source.h"
#include "bpk_stream.h"
#include "file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace blockpack::bpk {
namespace {

constexpr std::string_view suffix = ".bpk";

// Looks only at the part after the last slash. "a/x.bpk" has 7 characters, more than 2 + 4, and
// passes; "a/.bpk" has exactly 6 and does not.
bool has_suffix(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The suffix alone is a hidden file's name, not a suffix.
    return path.size() > base + suffix.size() && path.ends_with(suffix);
}

// Standard input has no name to derive an output from, so without an output option its result goes
// to standard output.
bool writes_standard_output(const Options &options, const Source &in) {
    return options.to_standard_output || options.output == "-" || (in.is_standard_input() && options.output.empty());
}

// Where a compressed or restored file goes.
Destination destination_for(const Options &options, const Source &in, const std::string &file) {
    const bool compressing = options.operation == Operation::compress;
    // Tested first, so a request for standard output wins over an output name. The argument is
    // true only when compressing, since restored data may be readable text.
    if (writes_standard_output(options, in)) return Destination::standard_output(compressing);
    // A name the user gave is taken as it is: the suffix rules below apply only to derived names.
    if (!options.output.empty()) return Destination::file(options.output, options.force);
    if (compressing) {
        if (has_suffix(file)) fail(file, "already has the .bpk suffix; not compressed (use -o or -c)");
        return Destination::file(file + std::string(suffix), options.force);
    }
    if (!has_suffix(file)) fail(file, "no .bpk suffix; not restored (use -o or -c)");
    // Cuts the four characters of the suffix: "a.tar.bpk" becomes "a.tar". The check above ensures
    // that at least one character of the base name is left.
    return Destination::file(file.substr(0, file.size() - suffix.size()), options.force);
}

// An empty whole gives 0 instead of a division by zero.
double percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// The case with both kinds must come before the single ones, or the text would name only one of
// them.
std::string what_was_checked(const Decoded &decoded) {
    if (decoded.bare_block) return "a bare block, which holds no checksum";
    if (decoded.content_checksums && decoded.block_checksums) return "content and block checksums match";
    if (decoded.content_checksums) return "content checksum matches";
    if (decoded.block_checksums) return "block checksums match";
    return "no checksums stored";
}

// Compressed data is never read from a terminal: a user who forgot the
// file's name would otherwise be left typing into the decoder.
void refuse_terminal_input(const Source &in) {
    if (in.is_standard_input() && isatty(STDIN_FILENO)) fail("", "compressed data is not read from a terminal");
}

// Compresses or restores one file.
void convert(const Options &options, const std::string &file) {
    const bool compressing = options.operation == Operation::compress;
    const FrameSettings settings{options.block_size, options.checksums, options.threads, options.level};
    Source in(file, compressing ? compress_window() : decode_window());
    if (!compressing) refuse_terminal_input(in);
    Destination out = destination_for(options, in, file);
    // Must come before the conversion starts, while the input is still untouched by any output.
    if (out.is_same_file(in.info())) fail(in.name(), "input and output are the same file");
    {
        // The inner scope ends the progress display before the output is committed and the summary
        // line is printed.
        Progress progress(!options.quiet, in.name(), in.known_length());
        if (compressing) {
            compress_stream(in, out, settings, progress);
        } else {
            (void)decode_stream(in, out, options.threads, progress);
        }
    }
    // Standard input has no name to take metadata from, even when it is a file.
    out.commit(in.is_standard_input() ? nullptr : &in.info());
    if (options.verbose) {
        // The two counts swap roles with the direction, so the percentage is packed over original
        // either way: 1000 bytes to 250 and 250 back to 1000 both show 25.00%.
        const std::uint64_t original = compressing ? in.position() : out.written();
        const std::uint64_t packed = compressing ? out.written() : in.position();
        std::fprintf(stderr, "bpk: %s -> %s: %llu -> %llu bytes (%.2f%%)\n", in.name().c_str(), out.name().c_str(),
                     static_cast<unsigned long long>(in.position()), static_cast<unsigned long long>(out.written()),
                     percent(packed, original));
    }
    // Comes last, after the commit: any failure thrown earlier leaves the source in place. When
    // the removal itself fails, the finished output stays, but the file still counts as failed.
    if (options.remove_source && !in.is_standard_input() && unlink(file.c_str()) != 0) {
        fail(file, std::string("not removed: ") + std::strerror(errno));
    }
}

// Runs the same decoder as a restore, into a destination that keeps nothing, so damage surfaces as
// the same exceptions. The destination still counts the bytes, which the verbose line reports.
void test(const Options &options, const std::string &file) {
    Source in(file, decode_window());
    refuse_terminal_input(in);
    Destination out = Destination::discard();
    Decoded decoded;
    {
        Progress progress(!options.quiet, in.name(), in.known_length());
        decoded = decode_stream(in, out, options.threads, progress);
    }
    if (options.verbose) {
        std::fprintf(stderr, "bpk: %s: ok, %llu bytes decoded; %s\n", in.name().c_str(),
                     static_cast<unsigned long long>(out.written()), what_was_checked(decoded).c_str());
    }
}

// The row is added only once the whole input has been listed, so a file that fails on the way
// leaves none in the table.
void list(const std::string &file, ListingTable &table) {
    Source in(file, decode_window());
    refuse_terminal_input(in);
    table.add(list_input(in), in.name());
}

}  // namespace
}  // namespace blockpack::bpk

int main(int argc, char **argv) {
    using namespace blockpack::bpk;
    blockpack::tool::set_program_name("bpk");
    blockpack::tool::open_standard_descriptors();
    const Options options = parse_options(argc, argv);
    blockpack::tool::ignore_file_size_signal();
    install_signal_cleanup();
    ListingTable table;
    bool failed = false;
    for (const std::string &file : options.files) {
        // Inside the loop, so an exception ends only the current file. Unwinding destroys that
        // file's source and destination before the handler reports, and the next file starts
        // afresh.
        try {
            switch (options.operation) {
                case Operation::compress:
                case Operation::decompress:
                    convert(options, file);
                    break;
                case Operation::test:
                    test(options, file);
                    break;
                case Operation::list:
                    list(file, table);
                    break;
            }
        } catch (const Failure &failure) {
            // An empty path means the message concerns no named file, as when a terminal is
            // refused as input; it is then passed on as null.
            blockpack::tool::report(failure.path.empty() ? nullptr : failure.path.c_str(), failure.reason.c_str());
            failed = true;
        } catch (const std::bad_alloc &) {
            // This exception carries no path, so the name comes from the loop.
            blockpack::tool::report(file.c_str(), std::strerror(ENOMEM));
            failed = true;
        }
    }
    // Called once after the loop, even when some files failed, so the rows gathered from the
    // others are still completed.
    table.finish();
    // Text for standard output may still sit in the stdio buffer, and a full disk or closed pipe
    // can show only when it is flushed. Without this check the status could be 0 although the
    // listing was lost.
    if (std::fflush(stdout) != 0) {
        blockpack::tool::report("(stdout)", blockpack::tool::operation_error("cannot write", errno).c_str());
        failed = true;
    }
    return failed ? 1 : 0;
}
