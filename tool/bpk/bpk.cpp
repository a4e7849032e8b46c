// bpk: compresses files into frames, restores them, tests and lists them.
// Each file is handled on its own: a failure is reported as
// `bpk: PATH: REASON` and the next file goes on; the status is 1 when any
// failed.
#include "bpk_destination.h"
#include "bpk_file_error.h"
#include "bpk_list.h"
#include "bpk_options.h"
#include "bpk_progress.h"
#include "bpk_source.h"
#include "bpk_stream.h"
#include "command_start.h"
#include "file_facts.h"
#include "messages.h"
#include "shown_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace blockpack::bpk {
namespace {

constexpr std::string_view suffix = ".bpk";

bool has_suffix(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The suffix alone is a hidden file's name, not a suffix.
    return path.size() > base + suffix.size() && path.ends_with(suffix);
}

bool writes_standard_output(const Options &options, const std::string &file) {
    return options.to_standard_output || options.output == "-" || (file == "-" && options.output.empty());
}

// Whether the output's name is made from the input's. A device, a FIFO or a
// link to a descriptor is then refused: a name would be made beside an
// object that is not a file (/dev/zero.bpk), and --rm would remove it.
bool derives_name(const Options &options, const std::string &file) {
    return !writes_standard_output(options, file) && options.output.empty();
}

// Where a compressed or restored file goes.
Destination destination_for(const Options &options, const std::string &file) {
    const bool compressing = options.operation == Operation::compress;
    if (writes_standard_output(options, file)) return Destination::standard_output(compressing);
    if (!options.output.empty()) return Destination::file(options.output, options.force, true);
    if (compressing) {
        if (has_suffix(file)) throw_file_error(file, "already has the .bpk suffix; not compressed (use -o or -c)");
        return Destination::file(file + std::string(suffix), options.force, false);
    }
    if (!has_suffix(file)) throw_file_error(file, "no .bpk suffix; not restored (use -o or -c)");
    return Destination::file(file.substr(0, file.size() - suffix.size()), options.force, false);
}

double percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

std::string what_was_checked(const Decoded &decoded) {
    if (decoded.bare_block) return "a bare block, which holds no checksum";
    if (decoded.checksums == "content+block") return "content and block checksums match";
    if (decoded.checksums == "content") return "content checksum matches";
    if (decoded.checksums == "block") return "block checksums match";
    if (decoded.checksums == "none") return "no checksums stored";
    return "checksums mixed; those stored match";
}

std::string bytes_text(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Damage to data that no checksum covers shows only where it breaks the
// structure: decoding it is no proof that it is sound.
void warn_if_unchecked(const Options &options, const Source &in, const Decoded &decoded) {
    if (!decoded.unchecked || options.quiet) return;
    const char *what = decoded.checksums == "mixed" ? "some frames hold no checksum; only their structure was checked"
                                                    : "holds no checksum; only its structure was checked";
    tool::report(in.name().c_str(), what);
}

// Removes a source whose output is in place: only a regular file, and only
// while its name still leads to the very file that was read, not to one
// put there meanwhile or to a link.
void remove_source(const std::string &file, const Source &in) {
    if (!in.regular()) throw_file_error(file, "not a regular file; not removed");
    struct stat now;
    if (lstat(file.c_str(), &now) != 0) throw_file_error(file, tool::operation_error("not removed", errno));
    if (S_ISLNK(now.st_mode)) throw_file_error(file, "a symbolic link; not removed");
    if (!tool::same_file(now, in.info())) throw_file_error(file, "replaced while it was read; not removed");
    if (unlink(file.c_str()) != 0) throw_file_error(file, tool::operation_error("not removed", errno));
}

// Compressed data is never read from a terminal: a user who forgot the
// file's name would otherwise be left typing into the decoder.
void refuse_terminal_input(const Source &in) {
    if (in.is_standard_input() && isatty(STDIN_FILENO))
        throw_file_error("", "compressed data is not read from a terminal");
}

// Compresses or restores one file.
void convert(const Options &options, const std::string &file) {
    const bool compressing = options.operation == Operation::compress;
    const FrameSettings settings{options.block_size, options.checksums, options.threads, options.seek_index,
                                 options.level};
    Source in(file, compressing ? compress_window() : decode_window(), derives_name(options, file));
    if (!compressing) refuse_terminal_input(in);
    Destination out = destination_for(options, file);
    if (out.is_same_file(in.info())) throw_file_error(in.name(), "input and output are the same file");
    Decoded decoded;
    if (!compressing && options.sparse) out.make_sparse();
    {
        // Data on the terminal would mix with the line.
        const bool data_on_terminal = writes_standard_output(options, file) && isatty(STDOUT_FILENO);
        Progress progress(!options.quiet && !data_on_terminal, in.name(), in.known_length());
        if (compressing) {
            compress_stream(in, out, settings, progress);
        } else {
            decoded = decode_stream(in, out, options.threads, options.memory_limit, progress);
        }
    }
    // Standard input has no name to take metadata from, even when it is a file.
    if (in.is_standard_input()) {
        out.commit(nullptr);
    } else {
        out.commit(&in.info(), in.descriptor());
    }
    warn_if_unchecked(options, in, decoded);
    if (options.verbose) {
        const std::uint64_t original = compressing ? in.position() : out.written();
        const std::uint64_t packed = compressing ? out.written() : in.position();
        std::fprintf(stderr, "bpk: %s -> %s: %llu -> %s (%.2f%%)\n", tool::quoted_name(in.name()).c_str(),
                     tool::quoted_name(out.name()).c_str(), static_cast<unsigned long long>(in.position()),
                     bytes_text(out.written()).c_str(), percent(packed, original));
    }
    if (options.remove_source && !in.is_standard_input()) remove_source(file, in);
}

void test(const Options &options, const std::string &file) {
    Source in(file, decode_window());
    refuse_terminal_input(in);
    Destination out = Destination::discard();
    Decoded decoded;
    {
        Progress progress(!options.quiet, in.name(), in.known_length());
        decoded = decode_stream(in, out, options.threads, options.memory_limit, progress);
    }
    // The decoder passes over seek indexes as over any skippable frame; a
    // named regular file is walked once more, by its headers alone, to check
    // them against the frames they describe (what streams in cannot be).
    if (!decoded.bare_block && !in.is_standard_input() && in.regular()) {
        Source again(file, decode_window());
        if (list_input(again).damaged_indexes > 0)
            throw_file_error(in.name(), "a seek index does not match its frame (the content itself is sound)");
    }
    warn_if_unchecked(options, in, decoded);
    if (options.verbose) {
        std::fprintf(stderr, "bpk: %s: ok, %s decoded; %s\n", tool::quoted_name(in.name()).c_str(),
                     bytes_text(out.written()).c_str(), what_was_checked(decoded).c_str());
    }
}

void list(const std::string &file, ListingTable &table) {
    Source in(file, decode_window());
    refuse_terminal_input(in);
    table.add(list_input(in), in.name());
}

}  // namespace
}  // namespace blockpack::bpk

int main(int argc, char **argv) {
    using namespace blockpack::bpk;
    blockpack::tool::start_command("bpk");
    const Options options = parse_options(argc, argv);
    ListingTable table;
    bool failed = false;
    for (const std::string &file : options.files) {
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
        } catch (const FileError &error) {
            blockpack::tool::report(error.path.empty() ? nullptr : error.path.c_str(), error.reason.c_str());
            failed = true;
        } catch (const std::bad_alloc &) {
            blockpack::tool::report(file.c_str(), std::strerror(ENOMEM));
            failed = true;
        }
    }
    table.finish();
    if (std::fflush(stdout) != 0) {
        blockpack::tool::report("(stdout)", blockpack::tool::operation_error("cannot write", errno).c_str());
        failed = true;
    }
    return failed ? 1 : 0;
}
