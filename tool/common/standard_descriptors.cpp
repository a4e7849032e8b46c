// Opening /dev/null on closed standard descriptors.
#include "standard_descriptors.h"

#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace blockpack::tool {

void open_standard_descriptors() {
    constexpr const char *null_device = "/dev/null";
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower descriptors are open by now, so open() takes this one.
        if (open(null_device, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd)
            exit_with_system_error(null_device, errno);
    }
}

}  // namespace blockpack::tool
