// psasm - assembles pixel-shader assembly into Direct3D 9 bytecode with the system's
// shader assembler (D3DAssemble of d3dcompiler, loaded by name). Runs on Windows, or
// under Wine at build time.
//
//   psasm JOBS
//
// JOBS is a text file with one job a line: OUTPUT SOURCE [NAME=VALUE ...]. SOURCE is
// assembled with the NAME=VALUE pairs as preprocessor definitions and the bytecode is
// written to OUTPUT. Blank lines and lines starting with # are skipped. Paths are
// taken as they are written (relative ones against the working folder).
#include <windows.h>

#include <d3dcommon.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using AssembleFn = HRESULT(WINAPI*)(LPCVOID data, SIZE_T size, LPCSTR fileName, const D3D_SHADER_MACRO* defines,
                                    ID3DInclude* include, UINT flags, ID3DBlob** shader, ID3DBlob** errors);

// Binary mode keeps the bytes as they are, so line ends arrive as CR LF if the file has them. The
// Win32 function of the same name has other parameter types, so the calls below resolve to this
// one.
bool ReadFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
    std::fclose(f);
    return true;
}

bool WriteFile(const std::string& path, const void* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The result of fclose counts too, because buffered bytes may reach the disk only then. It
    // stands first in the return so that the file is closed after a short write as well.
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Splits at spaces, tabs and CR, so a job file with CR LF line ends works. There is no quoting, so
// a path or value with a space in it can't be given.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') i++;
        // Blanks at the end of the line leave i equal to start, and the test keeps an empty word
        // from being added.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: psasm JOBS\n");
        return 2;
    }
    AssembleFn assemble = nullptr;
    // The first library that both loads and exports D3DAssemble is used. It is never freed,
    // because the function pointer is needed until the last job is done.
    for (const char* dll : {"d3dcompiler_47.dll", "d3dcompiler_43.dll"}) {
        if (HMODULE module = LoadLibraryA(dll)) {
            assemble = reinterpret_cast<AssembleFn>(reinterpret_cast<void*>(GetProcAddress(module, "D3DAssemble")));
            if (assemble) break;
        }
    }
    if (!assemble) {
        std::fprintf(stderr, "psasm: no shader assembler (D3DAssemble of d3dcompiler_47/43)\n");
        return 1;
    }
    std::string jobs;
    if (!ReadFile(argv[1], &jobs)) {
        std::fprintf(stderr, "psasm: cannot read %s\n", argv[1]);
        return 1;
    }
    // A job that fails is counted and the next one still runs. Any failure makes the exit code 1
    // at the end.
    int failures = 0, done = 0;
    size_t at = 0;
    while (at < jobs.size()) {
        size_t end = jobs.find('\n', at);
        if (end == std::string::npos) end = jobs.size();
        const std::string line = jobs.substr(at, end - at);
        // For a last line without a newline end is the size of the text, so at moves past it and
        // the loop stops.
        at = end + 1;
        std::vector<std::string> w = Words(line);
        // The empty test has to come first, since w[0] doesn't exist for a blank line.
        if (w.empty() || w[0][0] == '#') continue;
        if (w.size() < 2) {
            std::fprintf(stderr, "psasm: bad job: %s\n", line.c_str());
            failures++;
            continue;
        }
        std::string source;
        if (!ReadFile(w[1], &source)) {
            std::fprintf(stderr, "psasm: cannot read %s\n", w[1].c_str());
            failures++;
            continue;
        }
        std::vector<std::string> names, values;
        for (size_t i = 2; i < w.size(); i++) {
            // Only the first = splits, so "A=1=2" defines A as "1=2". A bare "A" is defined as
            // "1", and "A=" as an empty value.
            const size_t eq = w[i].find('=');
            names.push_back(w[i].substr(0, eq));
            values.push_back(eq == std::string::npos ? "1" : w[i].substr(eq + 1));
        }
        std::vector<D3D_SHADER_MACRO> macros;
        // The macros hold pointers into names and values, so both vectors must be complete before
        // this loop and stay unchanged until assemble returns. Growing them could move the
        // strings.
        for (size_t i = 0; i < names.size(); i++) macros.push_back({names[i].c_str(), values[i].c_str()});
        // The assembler finds the end of the list by this null pair.
        macros.push_back({nullptr, nullptr});
        ID3DBlob* code = nullptr;
        ID3DBlob* errors = nullptr;
        const HRESULT hr = assemble(source.data(), source.size(), w[1].c_str(), macros.data(), nullptr, 0, &code, &errors);
        if (FAILED(hr) || !code) {
            std::fprintf(stderr, "psasm: %s: assembly failed (0x%08lx)\n", w[0].c_str(), static_cast<unsigned long>(hr));
            // The text is printed by the blob's size, so it need not end in a terminator.
            if (errors) std::fprintf(stderr, "%.*s\n", static_cast<int>(errors->GetBufferSize()),
                                     static_cast<const char*>(errors->GetBufferPointer()));
            failures++;
        } else if (!WriteFile(w[0], code->GetBufferPointer(), code->GetBufferSize())) {
            std::fprintf(stderr, "psasm: cannot write %s\n", w[0].c_str());
            failures++;
        } else {
            done++;
        }
        // Both blobs are released whatever the outcome, since messages may come with a successful
        // result too.
        if (code) code->Release();
        if (errors) errors->Release();
    }
    std::printf("psasm: %d assembled, %d failed\n", done, failures);
    return failures ? 1 : 0;
}
