// A process that, once told (a byte on its input), makes itself non-dumpable as sandboxes and
// anti-debugging code do, says so (a byte on its output) and runs until killed or its input closes.
#include <sys/prctl.h>
#include <unistd.h>

int main()
{
    char byte;
    if (::read(0, &byte, 1) != 1)
        return 1;
    if (::prctl(PR_SET_DUMPABLE, 0) != 0)
        return 2;
    if (::write(1, "x", 1) != 1)
        return 3;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
