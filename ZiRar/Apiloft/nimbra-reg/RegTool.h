#pragma once
// Carries out one nimbra-reg request on the store. Results go to out, every
// refusal and failure to err as one line that says what was (not) done.
// Exit codes: 0 done, 1 a missing key or value, a refusal or a failure.
#include <cstdio>
#include <optional>
#include <string>

#include "RegArguments.h"
#include "RegistryStore.h"

namespace Apiloft {

class RegTool {
public:
    RegTool(RegistryStore& store, std::FILE* out, std::FILE* err) : m_store(store), m_out(out), m_err(err) {}

    int run(const RegRequest& request);

private:
    int query(const RegRequest& request);
    int add(const RegRequest& request);
    int remove(const RegRequest& request);
    int exportTree(const RegRequest& request);

    bool writeSubtree(std::FILE* file, int32_t root, const std::string& rootName, const std::string& path);
    // Look the key (or the named value) up, telling the user when it is missing.
    bool keyExists(const RegRequest& request);
    std::optional<StoredValue> namedValue(const RegRequest& request);
    int failed(const std::string& message);
    int storageFailure();

    RegistryStore& m_store;
    std::FILE* m_out;
    std::FILE* m_err;
};

}  // namespace Apiloft
