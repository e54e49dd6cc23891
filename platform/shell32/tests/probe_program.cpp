// Started by the ShellExecuteA tests: writes each further argument on a line of the file named
// first, then the working folder, then renames the file into place so readers see it whole.
#include <stdio.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string tmp = std::string(argv[1]) + ".part";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f)
        return 1;
    for (int i = 2; i < argc; ++i)
        fprintf(f, "%s\n", argv[i]);
    char cwd[4096];
    fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "");
    fclose(f);
    return rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
