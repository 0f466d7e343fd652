#include "accel/bvh_build.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <limits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <sys/mman.h>
#include <optional>

#include "accel/avx2_region.h"
#include "accel/triangle_packet.h"

namespace meshtrace {

namespace {

// ---------------------------------------------------------------- constants

// Bins per axis of the SAH evaluation: at most BINS, fewer for small ranges, whose
// sweep would otherwise cost more than their binning.
constexpr uint32_t BINS = 32;
constexpr uint32_t binCountFor(uint32_t faces) { return faces < 32 ? 8 : faces < 1024 ? 16 : BINS; }
// Ranges binned with one set of bins rather than two (see binRange).
constexpr uint32_t SMALL_BINNING = 64;
// SAH costs: one box test of a child against one triangle test. The leaves solve
// four or eight faces at once, which makes a face cheap next to a node visit.
constexpr float NODE_COST = 1.0f;
constexpr float FACE_COST = 0.2f;
// Prims per chunk of the passes over the whole input.
constexpr uint32_t INIT_CHUNK = 1u << 14;
// Subtrees over at least this many faces may go to helper threads (see buildInto).
constexpr uint32_t TASK_FACES = 1u << 12;
// Below this binary depth every split is the SAH's; from it on a range is halved in
// its present order, so that no path is longer than MEDIAN_DEPTH + 32 splits and the
// traversal stacks stay bounded (BVH_MAX_DEPTH, accel/bvh_node.h).
constexpr uint32_t MEDIAN_DEPTH = 40;
// A wide node's children lie at least one split below it, so a tree has at most as
// many levels as its longest path has splits, plus the root's.
static_assert(MEDIAN_DEPTH + 32 + 1 <= BVH_MAX_DEPTH, "every path fits the traversal stacks");

// ---------------------------------------------------------------- boxes

// A box as two SSE registers (x, y, z and a fourth lane that is ignored).
struct Box {
    __m128 lo = _mm_set1_ps(INFINITY);
    __m128 hi = _mm_set1_ps(-INFINITY);

    void grow(__m128 l, __m128 h) {
        lo = _mm_min_ps(lo, l);
        hi = _mm_max_ps(hi, h);
    }
    void grow(const Box& b) { grow(b.lo, b.hi); }
    // Half the surface area (the SAH needs only ratios); 0 for an empty box.
    // In registers, in the order dx dy + dy dz + dz dx (the sweeps call it per bin).
    float halfArea() const {
        const __m128 d = _mm_sub_ps(hi, lo);
        if ((_mm_movemask_ps(_mm_cmpge_ps(d, _mm_setzero_ps())) & 7) != 7) return 0.0f;
        const __m128 p = _mm_mul_ps(d, _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1)));  // dx dy, dy dz, dz dx
        const __m128 s = _mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, 1)), _mm_shuffle_ps(p, p, 2));
        return _mm_cvtss_f32(s);
    }
};

// One face while building: its box (x, y, z in the first three floats of each half)
// and its index in the input order. The centroid is lo + hi, twice the box centre.
// Aligned to its size, so that no prim straddles two cache lines and the AVX2 code
// loads it as one register.
struct alignas(32) PrimRef {
    float lo[3];
    uint32_t face;
    float hi[3];
    uint32_t bins;  // the bins of its centroid on x, y, z in bytes 0, 1, 2 (see binRange)

    __m128 loVec() const { return _mm_load_ps(lo); }
    __m128 hiVec() const { return _mm_load_ps(hi); }
    __m128 centroid() const { return _mm_add_ps(loVec(), hiVec()); }
};
static_assert(sizeof(PrimRef) == 32);

// A range of the prim array with its bounds and its centroid bounds.
struct Range {
    uint32_t begin = 0, end = 0;
    Box box, centroids;
    uint32_t depth = 0;  // binary splits above it

    uint32_t count() const { return end - begin; }
};

// Bounds and centroid bounds of prims [begin, end).
struct Bounds {
    Box box, centroids;
    void add(const PrimRef& p) {
        box.grow(p.loVec(), p.hiVec());
        const __m128 c = p.centroid();
        centroids.grow(c, c);
    }
    void add(const Bounds& b) {
        box.grow(b.box);
        centroids.grow(b.centroids);
    }
};

// Centroid bounds alone (the partition's: the sides' boxes come from the bins).
struct Centroids {
    Box c;
    void add(const PrimRef& p) {
        const __m128 x = p.centroid();
        c.grow(x, x);
    }
};

// ---------------------------------------------------------------- memory

// Asks for transparent huge pages over the 2 MiB pages inside [p, p + bytes), before
// anything there is touched: one page fault and one clearing per 2 MiB instead of per
// 4 KiB. Only a hint (nothing happens where the system does not take it).
void adviseHugePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HUGE = uintptr_t{1} << 21;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + HUGE - 1) & ~(HUGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HUGE - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// ---------------------------------------------------------------- the build's threads

// The threads of one build: the caller's and threadCount - 1 workers, started once and
// kept until the build ends. Two kinds of work reach them:
// - tasks (subtrees, see Builder::buildInto), queued oldest first, each run by one
//   thread;
// - parallel loops (parallelFor): chunks [0, count) of a function that a thread
//   runs itself, while every thread that is idle at that moment joins in and takes
//   chunks too, one at a time.
// Each chunk writes only its own results, so no outcome depends on which thread ran
// what: the work is the same for every thread count, only who does it changes.
class Pool {
  public:
    using TaskFn = void (*)(void* context);

    explicit Pool(uint32_t threads) {
        const uint32_t workers = std::min(threads, 1u << 16) - 1;
        workers_.reserve(workers);
        for (uint32_t t = 0; t < workers; ++t) {
            try {
                workers_.emplace_back([this] { serve(false); });
            } catch (const std::system_error&) {
                break;  // fewer workers: the work is shared among those there are
            }
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& w : workers_) w.join();
    }

    bool parallel() const { return !workers_.empty(); }

    // Queues a task; run() or an idle worker takes it.
    void defer(TaskFn fn, void* context) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back({fn, context});
            ++pending_;
            if (sleeping_ == 0) return;
        }
        wake_.notify_one();
    }

    // Takes part in the tasks and loops until no task is queued or running.
    void run() { serve(true); }

    // fn(c) for c = 0 .. count - 1, on this thread and on every thread that is idle
    // meanwhile; returns once every chunk is done. Rethrows the first exception a chunk
    // threw (the other chunks still run). When no thread is idle at the call, this one
    // runs them all, unless `always` (for the passes over the whole input, which the
    // workers join as they start or finish).
    template <class F>
    void parallelFor(uint32_t count, const F& fn, bool always = false) {
        parallelFor(count, fn, always, [] {});
    }

    // The same, with `alongside` run on this thread first (work of one thread that the
    // loop does not depend on, such as the construction of a large vector) while the
    // others take chunks; then this thread takes what chunks are left.
    template <class F, class G>
    void parallelFor(uint32_t count, const F& fn, bool always, const G& alongside) {
        if (count <= 1 || (!always && idle_.load(std::memory_order_relaxed) == 0)) {
            alongside();
            for (uint32_t c = 0; c < count; ++c) fn(c);
            return;
        }
        Loop loop;
        loop.run = [](const void* context, uint32_t c) { (*static_cast<const F*>(context))(c); };
        loop.context = &fn;
        loop.count = count;
        bool wakeSleepers = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loops_.push_back(&loop);
            wakeSleepers = sleeping_ > 0;
        }
        if (wakeSleepers) {
            if (count > 2) wake_.notify_all(); else wake_.notify_one();
        }
        std::exception_ptr error;
        try {
            alongside();
            loop.drain();
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        unlist(&loop);
        loopDone_.wait(lock, [&] { return loop.helpers == 0; });
        if (!error) error = loop.error;
        if (error) std::rethrow_exception(error);
    }

  private:
    struct Loop {
        void (*run)(const void* context, uint32_t chunk) = nullptr;
        const void* context = nullptr;
        uint32_t count = 0;
        std::atomic<uint32_t> next{0};
        uint32_t helpers = 0;  // threads in drain() besides the caller (under mutex_)
        std::exception_ptr error;  // the first chunk's that threw (under mutex_)

        // Runs chunks until none is left.
        void drain() {
            for (uint32_t c = next.fetch_add(1, std::memory_order_relaxed); c < count;
                 c = next.fetch_add(1, std::memory_order_relaxed)) {
                run(context, c);
            }
        }
    };
    struct Task {
        TaskFn fn;
        void* context;
    };

    void unlist(Loop* loop) {
        const auto it = std::find(loops_.begin(), loops_.end(), loop);
        if (it != loops_.end()) loops_.erase(it);
    }

    // A worker's loop (untilDone false: until the pool stops) or the caller's in run()
    // (until no task is pending). Loops go first: a thread inside one waits for them.
    void serve(bool untilDone) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!loops_.empty()) {
                Loop* loop = loops_.back();
                ++loop->helpers;
                lock.unlock();
                std::exception_ptr error;
                try {
                    loop->drain();
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                if (error && !loop->error) loop->error = error;
                unlist(loop);  // every chunk is taken
                if (--loop->helpers == 0) loopDone_.notify_all();
                continue;
            }
            if (!tasks_.empty()) {
                const Task t = tasks_.front();
                tasks_.pop_front();
                lock.unlock();
                t.fn(t.context);  // catches its own errors
                lock.lock();
                if (--pending_ == 0) wake_.notify_all();
                continue;
            }
            if (untilDone ? pending_ == 0 : stop_) return;
            // Idle until something is posted. (Spinning first, for the wake-up's latency,
            // made no difference to the build.)
            idle_.fetch_add(1, std::memory_order_relaxed);
            ++sleeping_;
            wake_.wait(lock);
            --sleeping_;
            idle_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;      // work queued, the last task done, or stop
    std::condition_variable loopDone_;  // a loop's last helper left it
    std::deque<Task> tasks_;
    std::vector<Loop*> loops_;          // loops open for helpers
    uint32_t pending_ = 0;              // tasks queued or running
    bool stop_ = false;
    std::atomic<uint32_t> idle_{0};     // threads waiting in serve()
    uint32_t sleeping_ = 0;             // threads waiting on wake_
    std::vector<std::thread> workers_;
};

// fn(c) for c = 0 .. count - 1: on the pool's threads, or here without one (see
// Pool::parallelFor for `always`).
template <class F>
void forEachChunk(Pool* pool, uint32_t count, const F& fn, bool always = false) {
    if (pool) {
        pool->parallelFor(count, fn, always);
    } else {
        for (uint32_t c = 0; c < count; ++c) fn(c);
    }
}

// alongside(), then fn(c) for every chunk, as a pass over the whole input: the two at
// once where there are threads (see Pool::parallelFor).
template <class F, class G>
void forEachChunkAlongside(Pool* pool, uint32_t count, const F& fn, const G& alongside) {
    if (pool) {
        pool->parallelFor(count, fn, true, alongside);
    } else {
        alongside();
        for (uint32_t c = 0; c < count; ++c) fn(c);
    }
}

// Writes zeros over [p, p + bytes) by chunks on the pool's threads (nothing without
// one): for a vector's capacity past its size, storage that no element occupies yet,
// just before the vector is resized over it. Fresh pages are then mapped and cleared
// by the kernel on every thread at once, and the one-thread construction that follows
// writes pages already mapped (at 10 M faces the node array's 150 MB took 55 ms to
// fault in on one thread, 10 ms on fifteen).
void touchOnThreads(void* p, size_t bytes, Pool* pool) {
    if (!pool || bytes == 0) return;
    constexpr size_t CHUNK = size_t{1} << 21;
    const uint32_t chunks = static_cast<uint32_t>((bytes + CHUNK - 1) / CHUNK);
    forEachChunk(pool, chunks, [&](uint32_t c) {
        const size_t lo = c * CHUNK;
        std::memset(static_cast<char*>(p) + lo, 0, std::min(bytes - lo, CHUNK));
    }, true);
}

// ---------------------------------------------------------------- the builder

// The best binned split of a range: axis and first bin of the right side, or none
// (axis 3) when the centroids coincide on every axis.
struct Split {
    uint32_t axis = 3;
    uint32_t bin = 0;
    float cost = INFINITY;  // SAH cost relative to the range's own area
    // The mapping of a centroid to its bin on `axis`.
    float origin = 0, scale = 0;
    uint32_t binCount = BINS;
    // The boxes of the prims on each side: the bins' boxes merged (exactly, as every
    // prim lies in one bin of the axis), so that the partition gathers only centroids.
    Box left, right;
};


// The builder, in two copies (see accel/bvh_build_tree.inc): four-lane SSE2 code for
// every x86-64, and the same source compiled for AVX2, chosen at run time.
namespace narrow {
#define BVH_BUILD_WIDE 0
#include "accel/bvh_build_tree.inc"
#undef BVH_BUILD_WIDE
}  // namespace narrow

MESHTRACE_AVX2_REGION_BEGIN
namespace wide {
#define BVH_BUILD_WIDE 1
#include "accel/bvh_build_tree.inc"
#undef BVH_BUILD_WIDE
}  // namespace wide
MESHTRACE_AVX2_REGION_END

// buildLeafGeometry's copy made by chunks of faces on `threads` threads, with the
// same vertex numbers: a vertex's number is the count of first uses before its own
// first use (face, then corner, in face order), so each chunk can number its first
// uses once it knows how many the chunks before it hold. Falls back to the serial
// function where that one would give up (an index past the vertices, offsets past 31
// bits, a budget) so that every refusal stays its own.
BihLeafGeometry leafGeometryOnThreads(const BvhBuildInput& input, size_t nodeBytes, Pool* pool) {
    const uint32_t n = input.faceCount, vn = input.vertexCount;
    const TraceFace* faces = input.faces;
    const auto serial = [&] {
        return buildLeafGeometry(input.vertices, vn, faces, n, nodeBytes, input.bytesPerFaceBudget);
    };
    constexpr uint32_t UNUSED = std::numeric_limits<uint32_t>::max();
    if (input.bytesPerFaceBudget != std::numeric_limits<uint32_t>::max() ||
        static_cast<uint64_t>(n) * 3 + 3 >= UNUSED || vn >= static_cast<uint32_t>(INT32_MAX / 3)) {
        return serial();
    }
    const uint32_t chunks = (n + INIT_CHUNK - 1) / INIT_CHUNK;
    const uint32_t vertexChunks = (vn + INIT_CHUNK - 1) / INIT_CHUNK;
    // first[v]: the smallest 3 f + k of a corner k of face f on v. number[v] is set for
    // every used vertex before it is read, and never read for another.
    std::unique_ptr<uint32_t[]> first(new uint32_t[vn]), number(new uint32_t[vn]);
    forEachChunk(pool, vertexChunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(vn, lo + INIT_CHUNK);
        std::fill(first.get() + lo, first.get() + hi, UNUSED);
    }, true);
    std::atomic<bool> outside{false};
    // The corner offsets' array is constructed meanwhile (its pages mapped on every
    // thread first).
    BihLeafGeometry g;
    const uint32_t stride = n + LEAF_GEOMETRY_PADDING;
    g.offsets.reserve(3ull * stride);
    adviseHugePages(g.offsets.data(), 3ull * stride * sizeof(int32_t));
    touchOnThreads(g.offsets.data(), 3ull * stride * sizeof(int32_t), pool);
    forEachChunkAlongside(pool, chunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        for (uint32_t f = lo; f < hi; ++f) {
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t v = faces[f].vertexIndex[k];
                if (v >= vn) {
                    outside.store(true, std::memory_order_relaxed);
                    return;
                }
                std::atomic_ref<uint32_t> slot(first[v]);
                uint32_t seen = slot.load(std::memory_order_relaxed);
                while (3 * f + k < seen && !slot.compare_exchange_weak(seen, 3 * f + k, std::memory_order_relaxed)) {
                }
            }
        }
    }, [&] { g.offsets.assign(3ull * stride, 0); });
    if (outside.load()) return serial();  // which gives up on it
    std::vector<uint32_t> firstsBefore(chunks + 1, 0);
    forEachChunk(pool, chunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        uint32_t count = 0;
        for (uint32_t f = lo; f < hi; ++f) {
            for (uint32_t k = 0; k < 3; ++k) count += first[faces[f].vertexIndex[k]] == 3 * f + k ? 1 : 0;
        }
        firstsBefore[c + 1] = count;
    }, true);
    for (uint32_t c = 0; c < chunks; ++c) firstsBefore[c + 1] += firstsBefore[c];
    const uint32_t used = firstsBefore[chunks];
    g.positions.reserve(3ull * used + 1);
    adviseHugePages(g.positions.data(), (3ull * used + 1) * sizeof(float));
    touchOnThreads(g.positions.data(), (3ull * used + 1) * sizeof(float), pool);
    g.positions.assign(3ull * used + 1, 0.0f);  // one float past the last, read and dropped
    // Each first use numbers its vertex and copies its position there.
    forEachChunk(pool, chunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        uint32_t next = firstsBefore[c];
        for (uint32_t f = lo; f < hi; ++f) {
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t v = faces[f].vertexIndex[k];
                if (first[v] != 3 * f + k) continue;
                number[v] = next;
                float* p = g.positions.data() + 3ull * next++;
                p[0] = input.vertices[v].position.x;
                p[1] = input.vertices[v].position.y;
                p[2] = input.vertices[v].position.z;
            }
        }
    }, true);
    forEachChunk(pool, chunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        for (uint32_t k = 0; k < 3; ++k) {
            int32_t* row = g.offsets.data() + static_cast<size_t>(k) * stride;
            for (uint32_t f = lo; f < hi; ++f) row[f] = static_cast<int32_t>(3 * number[faces[f].vertexIndex[k]]);
        }
    }, true);
    g.stride = stride;
    return g;
}

}  // namespace

BvhTree buildBvh(const BvhBuildInput& input) {
    BvhTree tree;
    const uint32_t n = input.faceCount;
    if (n == 0) return tree;
    const uint32_t threads = std::max(input.threadCount, 1u);
    // The build's threads, for every pass below (none for one thread).
    std::optional<Pool> threadPool;
    if (threads > 1) threadPool.emplace(threads);
    Pool* pool = threadPool && threadPool->parallel() ? &*threadPool : nullptr;

    // Face boxes, in input order. A face with a corner that is not finite gets the
    // box of the single point at the origin instead of its own: it then neither widens
    // a node's box to infinity nor gives the bin mapping a NaN.
    // Left uninitialised: every prim is written below.
    std::unique_ptr<PrimRef[]> prims(new PrimRef[n]);
    adviseHugePages(prims.get(), static_cast<size_t>(n) * sizeof(PrimRef));
    // Each chunk also gathers its bounds.
    const uint32_t chunks = (n + INIT_CHUNK - 1) / INIT_CHUNK;
    std::vector<Bounds> chunkBounds(chunks);
    forEachChunk(pool, chunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        for (uint32_t f = lo; f < hi; ++f) {
            const TraceFace& face = input.faces[f];
            PrimRef& p = prims[f];
            // The corners' x, y, z (the fourth float of a position is not written, and
            // is dropped). The new value comes first in each min and max, as in
            // std::min(l, v) and std::max(l, v), so that signed zeros come out the same.
            const __m128 zero = _mm_setzero_ps();
            __m128 lo = _mm_set1_ps(INFINITY), hi = _mm_set1_ps(-INFINITY);
            int finite = 7;
            for (int k = 0; k < 3; ++k) {
                const __m128 v = _mm_loadu_ps(&input.vertices[face.vertexIndex[k]].position.x);
                finite &= _mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(v, v), zero));  // x - x is 0 when x is finite
                lo = _mm_min_ps(v, lo);
                hi = _mm_max_ps(v, hi);
            }
            if ((finite & 7) != 7) lo = hi = zero;
            // The prim as its two vectors, the face index and no bins in their fourth
            // lanes, written by streaming stores: no prim is read before the root's
            // binning, and the lines need not be read before they are written.
            const __m128 fv = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(f)));
            const __m128 upper = _mm_shuffle_ps(lo, fv, _MM_SHUFFLE(0, 0, 3, 2));  // lo z, lo -, f, f
            const __m128 plo = _mm_shuffle_ps(lo, upper, _MM_SHUFFLE(2, 0, 1, 0));
            const __m128 phi = _mm_and_ps(hi, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
            _mm_stream_ps(p.lo, plo);
            _mm_stream_ps(p.hi, phi);
            chunkBounds[c].box.grow(plo, phi);
            const __m128 centroid = _mm_add_ps(plo, phi);
            chunkBounds[c].centroids.grow(centroid, centroid);
        }
        _mm_sfence();  // the streamed prims visible to whichever thread reads them next
    }, true);
    Bounds all;
    for (uint32_t c = 0; c < chunks; ++c) all.add(chunkBounds[c]);

    // The faces in leaf order, gathered by chunks into the prims' own storage (face i
    // of the new order in the 32 bytes of prim i, which only its own gather reads) and
    // copied back: no buffer of its own to map and touch.
    static_assert(sizeof(TraceFace) <= sizeof(PrimRef));
    const auto gather = [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        for (uint32_t i = lo; i < hi; ++i) {
            const uint32_t f = prims[i].face;
            std::memcpy(static_cast<void*>(&prims[i]), &input.faces[f], sizeof(TraceFace));
        }
    };
    const uint32_t largeRange = std::max(input.largeRangeFaces, 2u);
    const uint32_t maxLeaf = std::clamp(input.maxLeafFaces, 1u, BVH_MAX_LEAF_FACES);
    if (input.simdLanes != 4 && packet::HAS_AVX2) {
        wide::buildNodes(prims.get(), n, all, maxLeaf, largeRange, pool, tree, chunks, gather);
    } else {
        narrow::buildNodes(prims.get(), n, all, maxLeaf, largeRange, pool, tree, chunks, gather);
    }
    assert(tree.depth <= BVH_MAX_DEPTH);
    if (tree.nodes.capacity() != tree.nodes.size()) tree.nodes.shrink_to_fit();

    forEachChunk(pool, chunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        for (uint32_t i = lo; i < hi; ++i) std::memcpy(&input.faces[i], static_cast<const void*>(&prims[i]), sizeof(TraceFace));
    }, true);
    prims.reset();

    const size_t nodeBytes = tree.nodes.capacity() * sizeof(BvhNode);
    tree.leafGeometry = pool ? leafGeometryOnThreads(input, nodeBytes, pool)
                                    : buildLeafGeometry(input.vertices, input.vertexCount, input.faces, n,
                                                        nodeBytes, input.bytesPerFaceBudget);
    return tree;
}

}  // namespace meshtrace
