// velk.math hot paths beside glm doing the same work on the same inputs.
//
// Each operation has three cases:
//   <Op>/velk and <Op>/glm  the two sides alone (Google Benchmark's own timing);
//   <Op>/ratio              both sides in the same iterations, alternating batches, each batch
//   timed
//                           on its own; counter "ratio" = velk time / glm time, "velk_ns" and
//                           "glm_ns" per operation. Alternating keeps both sides under the same
//                           machine load.
#include "velk/math.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using velk::math::Mat4;
using velk::math::Quat;

constexpr int kBatch = 512;

glm::mat4 toGlm(const Mat4& m) {
    glm::mat4 r;
    std::memcpy(&r[0][0], m.data(), sizeof(float) * 16); // both column-major
    return r;
}

glm::quat toGlm(const Quat& q) { return glm::quat(q.w, q.x, q.y, q.z); }

struct Transform {
    float t[3];
    Quat q;
    float s[3];
};

struct Inputs {
    std::vector<Mat4> a, b;       // general matrices for products
    std::vector<Mat4> invertible; // node-like transforms for the inverse
    std::vector<Transform> trs;
    std::vector<Quat> qa, qb;
    std::vector<float> alpha;
    std::vector<glm::mat4> ga, gb, ginvertible;
    std::vector<glm::quat> gqa, gqb;

    Inputs() {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> any(-2.0f, 2.0f), unit(0.0f, 1.0f), angle(-3.0f, 3.0f);
        auto randomQuat = [&] { return Quat::fromAxisRad(any(rng), any(rng), any(rng), angle(rng)); };
        for (int i = 0; i < kBatch; ++i) {
            Mat4 m, n;
            for (int e = 0; e < 16; ++e) {
                m.m[e] = any(rng);
                n.m[e] = any(rng);
            }
            a.push_back(m);
            b.push_back(n);
            Transform tr{{any(rng), any(rng), any(rng)},
                         randomQuat(),
                         {unit(rng) + 0.5f, unit(rng) + 0.5f, unit(rng) + 0.5f}};
            trs.push_back(tr);
            Mat4 node;
            node.setTranslationRotationScale(tr.t[0], tr.t[1], tr.t[2], tr.q.x, tr.q.y, tr.q.z, tr.q.w,
                                             tr.s[0], tr.s[1], tr.s[2]);
            // Perturb the bottom row a little so the inverse is a full 4x4 one.
            node.m[3] = any(rng) * 0.1f;
            node.m[7] = any(rng) * 0.1f;
            invertible.push_back(node);
            qa.push_back(randomQuat());
            qb.push_back(randomQuat());
            alpha.push_back(unit(rng));
        }
        for (int i = 0; i < kBatch; ++i) {
            ga.push_back(toGlm(a[i]));
            gb.push_back(toGlm(b[i]));
            ginvertible.push_back(toGlm(invertible[i]));
            gqa.push_back(toGlm(qa[i]));
            gqb.push_back(toGlm(qb[i]));
        }
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// One batch of each operation, writing into `out` so nothing is optimised away.

void productVelk(const Inputs& in, Mat4* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = in.a[i] * in.b[i];
}
void productGlm(const Inputs& in, glm::mat4* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = in.ga[i] * in.gb[i];
}

void inverseVelk(const Inputs& in, Mat4* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = Mat4::inv(in.invertible[i]);
}
void inverseGlm(const Inputs& in, glm::mat4* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = glm::inverse(in.ginvertible[i]);
}

void trsVelk(const Inputs& in, Mat4* out) {
    for (int i = 0; i < kBatch; ++i) {
        const Transform& t = in.trs[i];
        out[i].setTranslationRotationScale(t.t[0], t.t[1], t.t[2], t.q.x, t.q.y, t.q.z, t.q.w, t.s[0], t.s[1],
                                           t.s[2]);
    }
}
// glm's cheapest way to the same matrix: rotation from the quaternion, columns scaled, translation
// set.
void trsGlm(const Inputs& in, glm::mat4* out) {
    for (int i = 0; i < kBatch; ++i) {
        const Transform& t = in.trs[i];
        glm::mat4 r = glm::mat4_cast(glm::quat(t.q.w, t.q.x, t.q.y, t.q.z));
        r[0] *= t.s[0];
        r[1] *= t.s[1];
        r[2] *= t.s[2];
        r[3] = glm::vec4(t.t[0], t.t[1], t.t[2], 1.0f);
        out[i] = r;
    }
}

void slerpVelk(const Inputs& in, Quat* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = Quat::slerp(in.qa[i], in.qb[i], in.alpha[i]);
}
void slerpGlm(const Inputs& in, glm::quat* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = glm::slerp(in.gqa[i], in.gqb[i], in.alpha[i]);
}

template <class Out>
void runAlone(benchmark::State& state, void (*batch)(const Inputs&, Out*)) {
    const Inputs& in = inputs();
    std::vector<Out> out(kBatch);
    for (auto _ : state) {
        batch(in, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class VelkOut, class GlmOut>
void runPaired(benchmark::State& state, void (*velk)(const Inputs&, VelkOut*),
               void (*glm)(const Inputs&, GlmOut*)) {
    const Inputs& in = inputs();
    std::vector<VelkOut> velkOut(kBatch);
    std::vector<GlmOut> glmOut(kBatch);
    velk::bench::runPaired(
        state, kBatch, "glm",
        [&] {
            velk(in, velkOut.data());
            benchmark::DoNotOptimize(velkOut.data());
            benchmark::ClobberMemory();
        },
        [&] {
            glm(in, glmOut.data());
            benchmark::DoNotOptimize(glmOut.data());
            benchmark::ClobberMemory();
        });
}

#define VELK_MATH_BENCH(Op, velkBatch, glmBatch)                                \
    void Op##_velk(benchmark::State& s) { runAlone(s, velkBatch); }             \
    void Op##_glm(benchmark::State& s) { runAlone(s, glmBatch); }               \
    void Op##_ratio(benchmark::State& s) { runPaired(s, velkBatch, glmBatch); } \
    BENCHMARK(Op##_velk)->Name(#Op "/velk");                                    \
    BENCHMARK(Op##_glm)->Name(#Op "/glm");                                      \
    BENCHMARK(Op##_ratio)->Name(#Op "/ratio")

VELK_MATH_BENCH(Mat4Product, productVelk, productGlm);
VELK_MATH_BENCH(Mat4Inverse, inverseVelk, inverseGlm);
VELK_MATH_BENCH(Mat4SetTranslationRotationScale, trsVelk, trsGlm);
VELK_MATH_BENCH(QuatSlerp, slerpVelk, slerpGlm);

} // namespace
