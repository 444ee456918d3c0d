#include <cstdio>

int main()
{
    std::fputs("Nimbra Services: the server is not built yet.\n", stderr);
    return 1;
}
