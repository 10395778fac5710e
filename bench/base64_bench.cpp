// The Base64 codec beside OpenSSL's on 1 MiB of random bytes.
#include "common/base64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr std::size_t inputSize = 1 << 20;

const std::vector<unsigned char>& input() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> data(inputSize);
        std::mt19937 random(7);
        for (auto& byte : data) byte = static_cast<unsigned char>(random());
        return data;
    }();
    return bytes;
}

// Our text: lines of 76 characters.
const std::vector<char>& ourText() {
    static const std::vector<char> text = [] {
        std::vector<char> out(2 * inputSize);
        std::int32_t length = 0;
        base64Encode(input().data(), inputSize, out.data(), static_cast<std::uint32_t>(out.size()), &length);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }();
    return text;
}

// One line without line feeds, as EVP_EncodeBlock writes it.
const std::vector<unsigned char>& blockText() {
    static const std::vector<unsigned char> text = [] {
        std::vector<unsigned char> out(4 * ((inputSize + 2) / 3) + 1);
        const int length = EVP_EncodeBlock(out.data(), input().data(), static_cast<int>(inputSize));
        out.resize(static_cast<std::size_t>(length));
        return out;
    }();
    return text;
}

void ours_encode(benchmark::State& state) {
    std::vector<char> out(2 * inputSize);
    for (auto _ : state) {
        std::int32_t length = 0;
        benchmark::DoNotOptimize(
            base64Encode(input().data(), inputSize, out.data(), static_cast<std::uint32_t>(out.size()), &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize));
}

void openssl_EncodeBlock(benchmark::State& state) {
    std::vector<unsigned char> out(2 * inputSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), input().data(), static_cast<int>(inputSize)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize));
}

void openssl_EncodeUpdate(benchmark::State& state) {
    std::vector<unsigned char> out(2 * inputSize);
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    for (auto _ : state) {
        int length = 0;
        int tail = 0;
        EVP_EncodeInit(context);
        EVP_EncodeUpdate(context, out.data(), &length, input().data(), static_cast<int>(inputSize));
        EVP_EncodeFinal(context, out.data() + length, &tail);
        benchmark::DoNotOptimize(length + tail);
        benchmark::ClobberMemory();
    }
    EVP_ENCODE_CTX_free(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize));
}

void ours_decode_lines(benchmark::State& state) {
    std::vector<unsigned char> out(inputSize + 1);
    for (auto _ : state) {
        std::int32_t length = 0;
        benchmark::DoNotOptimize(base64Decode(ourText().data(), static_cast<std::uint32_t>(ourText().size()),
                                              out.data(), static_cast<std::uint32_t>(out.size()), &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize));
}

void ours_decode_block(benchmark::State& state) {
    std::vector<unsigned char> out(inputSize + 1);
    const auto* text = reinterpret_cast<const char*>(blockText().data());
    for (auto _ : state) {
        std::int32_t length = 0;
        benchmark::DoNotOptimize(base64Decode(text, static_cast<std::uint32_t>(blockText().size()), out.data(),
                                              static_cast<std::uint32_t>(out.size()), &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize));
}

void openssl_DecodeBlock(benchmark::State& state) {
    std::vector<unsigned char> out(inputSize + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), blockText().data(), static_cast<int>(blockText().size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize));
}

void openssl_DecodeUpdate_lines(benchmark::State& state) {
    std::vector<unsigned char> out(inputSize + 3);
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    const auto* text = reinterpret_cast<const unsigned char*>(ourText().data());
    for (auto _ : state) {
        int length = 0;
        int tail = 0;
        EVP_DecodeInit(context);
        EVP_DecodeUpdate(context, out.data(), &length, text, static_cast<int>(ourText().size()));
        EVP_DecodeFinal(context, out.data() + length, &tail);
        benchmark::DoNotOptimize(length + tail);
        benchmark::ClobberMemory();
    }
    EVP_ENCODE_CTX_free(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize));
}

}  // namespace

BENCHMARK(ours_encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_EncodeBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_EncodeUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_decode_lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_decode_block)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_DecodeBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_DecodeUpdate_lines)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
