#pragma once
// Keeps the inputs the tests build (served bodies, signed catalogues, firmware images) as seeds
// for the fuzz targets: with HVN_FUZZ_SEEDS naming a folder, each one is written to
// "<folder>/<kind>/<sha256>" (fuzz/seed.mjs sorts them into the corpora). Without it, nothing.
#include <string_view>

namespace hvn::fake {

void keep_fuzz_seed(std::string_view kind, std::string_view bytes);

} // namespace hvn::fake
