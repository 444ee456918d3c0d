/* The CGI program Nimbra runs through Gatehand in the side-by-side benchmark:
 * the page hello_cgi.c sends, answered by the Nimbra-CGI convention (see
 * docs/cgi.md): the body goes to the output file the information file names,
 * and creating the close marker says it is done. No output type is set, so
 * the answer is text/html.
 *
 * Argument: information mailbox, close mailbox, information file, close marker. */
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hello_page.h"

static int writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0)
            return 0;
        bytes += n;
        length -= (size_t)n;
    }
    return 1;
}

/* The value of "Output File" in the information text, cut out in place. */
static const char* outputFile(char* text)
{
    static const char key[] = "\r\nOutput File = ";
    char* value = strstr(text, key);
    if (!value)
        return NULL;
    value += sizeof key - 1;
    char* end = strstr(value, "\r\n");
    if (end)
        *end = '\0';
    return value;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    char* argument = argv[1];
    char* marker = strrchr(argument, ',');
    char* afterFirst = strchr(argument, ',');
    char* afterSecond = afterFirst ? strchr(afterFirst + 1, ',') : NULL;
    if (!marker || !afterSecond || afterSecond >= marker)
        return 2;
    *marker++ = '\0';
    const char* informationFile = afterSecond + 1;

    /* Sized by the file rather than a large array on the stack, whose every
     * page would be touched when the program starts. */
    int in = open(informationFile, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0 || info.st_size <= 0)
        return 1;
    char* text = malloc((size_t)info.st_size + 1);
    ssize_t length = text ? read(in, text, (size_t)info.st_size) : -1;
    close(in);
    if (length <= 0)
        return 1;
    text[length] = '\0';
    const char* output = outputFile(text);
    if (!output)
        return 1;

    int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || !writeAll(out, kHelloPage, sizeof kHelloPage - 1))
        return 1;
    close(out);
    int done = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (done < 0)
        return 1;
    close(done);
    return 0;
}
