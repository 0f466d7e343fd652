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
struct alignas(16) PrimRef {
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
        if (count == 0) return;
        if (count == 1 || (!always && idle_.load(std::memory_order_relaxed) == 0)) {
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
};

struct Builder {
    PrimRef* prims;
    uint32_t maxLeafFaces;
    uint32_t largeRange;  // BvhBuildInput::largeRangeFaces
    Pool* pool;           // null: one thread

    // ---- blocks of large ranges

    // A large range (at least largeRange prims) is binned and partitioned by blocks of
    // this many prims, at least a quarter of largeRange and at most MAX_BLOCKS blocks:
    // the blocks, and so the partition's result, depend on the range's size alone.
    static constexpr uint32_t MAX_BLOCKS = 64;
    uint32_t blockOf(uint32_t n) const { return std::max(std::max(largeRange / 4, 1u), (n + MAX_BLOCKS - 1) / MAX_BLOCKS); }

    // fn(block, lo, hi) for the blocks [lo, hi) of [begin, end), on the free threads.
    template <class F>
    void forEachBlock(uint32_t begin, uint32_t end, const F& fn) const {
        const uint32_t block = blockOf(end - begin);
        const uint32_t blocks = (end - begin + block - 1) / block;
        forEachChunk(pool, blocks, [&](uint32_t c) {
            const uint32_t lo = begin + c * block;
            fn(c, lo, std::min(end, lo + block));
        });
    }
    uint32_t blockCount(uint32_t n) const { return (n + blockOf(n) - 1) / blockOf(n); }

    // ---- bounds

    Bounds boundsOf(uint32_t begin, uint32_t end) const {
        const uint32_t n = end - begin;
        if (n < largeRange) {
            Bounds b;
            for (uint32_t i = begin; i < end; ++i) b.add(prims[i]);
            return b;
        }
        std::vector<Bounds> part(blockCount(n));
        forEachBlock(begin, end, [&](uint32_t c, uint32_t lo, uint32_t hi) {
            for (uint32_t i = lo; i < hi; ++i) part[c].add(prims[i]);
        });
        Bounds b;
        for (const Bounds& p : part) b.add(p);
        return b;
    }

    // ---- binning

    // Boxes and counts of the bins of every axis; only the first `binCount` of each
    // axis are used (and set by reset). The counts of bin k of the three axes sit side
    // by side (count[k][a]), as the sweep reads them, one lane per axis.
    struct Bins {
        struct Slot {
            __m128 lo, hi;
        };
        Slot box[3][BINS];
        alignas(16) uint32_t count[BINS][4];

        explicit Bins(uint32_t binCount) {
            for (int a = 0; a < 3; ++a) {
                for (uint32_t k = 0; k < binCount; ++k) box[a][k] = {_mm_set1_ps(INFINITY), _mm_set1_ps(-INFINITY)};
            }
            for (uint32_t k = 0; k < binCount; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(count[k]), _mm_setzero_si128());
        }
        void add(const Bins& o, uint32_t binCount) {
            for (int a = 0; a < 3; ++a) {
                for (uint32_t k = 0; k < binCount; ++k) {
                    box[a][k].lo = _mm_min_ps(box[a][k].lo, o.box[a][k].lo);
                    box[a][k].hi = _mm_max_ps(box[a][k].hi, o.box[a][k].hi);
                }
            }
            for (uint32_t k = 0; k < binCount; ++k) {
                __m128i* c = reinterpret_cast<__m128i*>(count[k]);
                _mm_store_si128(c, _mm_add_epi32(_mm_load_si128(c),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(o.count[k]))));
            }
        }
        void grow(int a, int32_t k, __m128 lo, __m128 hi) {
            box[a][k].lo = _mm_min_ps(box[a][k].lo, lo);
            box[a][k].hi = _mm_max_ps(box[a][k].hi, hi);
            ++count[k][a];
        }
    };

    // The bin of every axis for one centroid: (c - origin) * scale, truncated and
    // clamped to the bins. Both vectors come from the range's centroid bounds alone.
    // Clamped as floats (SSE2 has no integer min and max; a NaN becomes 0), then
    // truncated.
    static inline __m128i binsOf(__m128 c, __m128 origin, __m128 scale, __m128 last) {
        const __m128 k = _mm_mul_ps(_mm_sub_ps(c, origin), scale);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(k, _mm_setzero_ps()), last));
    }

    // Packs the bin numbers of x, y and z (each below BINS) into PrimRef::bins.
    static inline uint32_t packBins(__m128i k) {
        const __m128i w = _mm_packs_epi32(k, k);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w))) & 0xffffffu;
    }

    // Two sets of bins, even and odd prims, merged at the end: neighbouring prims
    // often fall into the same bins, and one set would make each update wait for the
    // previous one. Bounds and counts merge exactly, so the result is the same.
    void binRange(uint32_t begin, uint32_t end, __m128 origin, __m128 scale, uint32_t binCount, Bins& bins) const {
        const __m128 last = _mm_set1_ps(static_cast<float>(binCount - 1));
        uint32_t i = begin;
        if (end - begin < SMALL_BINNING) {
            // Too few prims for a second set to pay for its reset and merge.
            for (; i < end; ++i) {
                PrimRef& p = prims[i];
                const __m128i k = binsOf(p.centroid(), origin, scale, last);
                const __m128 plo = p.loVec(), phi = p.hiVec();
                bins.grow(0, _mm_cvtsi128_si32(k), plo, phi);
                bins.grow(1, _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 0x55)), plo, phi);
                bins.grow(2, _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 0xaa)), plo, phi);
                p.bins = packBins(k);
            }
            return;
        }
        Bins odd(binCount);
        for (; i + 1 < end; i += 2) {
            PrimRef& p = prims[i];
            PrimRef& q = prims[i + 1];
            // The bin numbers leave the registers lane by lane (a store of all four and
            // three narrower loads would wait for the store to be forwarded).
            const __m128i k = binsOf(p.centroid(), origin, scale, last);
            const __m128i m = binsOf(q.centroid(), origin, scale, last);
            const __m128 plo = p.loVec(), phi = p.hiVec(), qlo = q.loVec(), qhi = q.hiVec();
            bins.grow(0, _mm_cvtsi128_si32(k), plo, phi);
            odd.grow(0, _mm_cvtsi128_si32(m), qlo, qhi);
            bins.grow(1, _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 0x55)), plo, phi);
            odd.grow(1, _mm_cvtsi128_si32(_mm_shuffle_epi32(m, 0x55)), qlo, qhi);
            bins.grow(2, _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 0xaa)), plo, phi);
            odd.grow(2, _mm_cvtsi128_si32(_mm_shuffle_epi32(m, 0xaa)), qlo, qhi);
            p.bins = packBins(k);
            q.bins = packBins(m);
        }
        if (i < end) {
            PrimRef& p = prims[i];
            const __m128i k = binsOf(p.centroid(), origin, scale, last);
            const __m128 plo = p.loVec(), phi = p.hiVec();
            bins.grow(0, _mm_cvtsi128_si32(k), plo, phi);
            bins.grow(1, _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 0x55)), plo, phi);
            bins.grow(2, _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 0xaa)), plo, phi);
            p.bins = packBins(k);
        }
        bins.add(odd, binCount);
    }

    // The half area of the boxes of three axes at once, one lane per axis, from their
    // extents along x, y and z: 0 where a box is empty (an extent below 0, or NaN). The
    // products and sums are Box::halfArea's, in its order, so each lane is the value
    // halfArea gives for that box, bit for bit.
    static inline __m128 halfAreas(__m128 dx, __m128 dy, __m128 dz) {
        const __m128 zero = _mm_setzero_ps();
        const __m128 full = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(dx, zero), _mm_cmpge_ps(dy, zero)), _mm_cmpge_ps(dz, zero));
        const __m128 area = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dy), _mm_mul_ps(dy, dz)), _mm_mul_ps(dz, dx));
        return _mm_and_ps(full, area);
    }

    // Sweeps the bins of the three axes at once (one lane per axis, the boxes transposed
    // bin by bin): the areas and counts left of each plane, then from the right; the
    // cheapest plane wins, the first axis and plane on equal costs, among the axes whose
    // scale is not 0 and the planes with prims on both sides. A cost that is NaN never
    // wins; infinite costs win only where every cost is. Sets best.axis, bin and cost
    // (the SAH sum, not yet relative to the range's area).
    static void sweep(const Bins& bins, uint32_t n, uint32_t binCount, const float (&scale)[4], Split& best) {
        struct Soa {
            __m128 lx, ly, lz, hx, hy, hz;
        };
        Soa t[BINS];
        for (uint32_t k = 0; k < binCount; ++k) {
            // Rows: the lo (and hi) corners of bin k of axes 0, 1, 2; columns x, y, z.
            __m128 l0 = bins.box[0][k].lo, l1 = bins.box[1][k].lo, l2 = bins.box[2][k].lo, l3 = l2;
            __m128 h0 = bins.box[0][k].hi, h1 = bins.box[1][k].hi, h2 = bins.box[2][k].hi, h3 = h2;
            _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
            _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
            t[k] = {l0, l1, l2, h0, h1, h2};
        }
        const __m128 inf = _mm_set1_ps(INFINITY), ninf = _mm_set1_ps(-INFINITY);
        __m128 leftCost[BINS];
        {
            __m128 lx = inf, ly = inf, lz = inf, hx = ninf, hy = ninf, hz = ninf;
            __m128i count = _mm_setzero_si128();
            for (uint32_t k = 0; k + 1 < binCount; ++k) {
                lx = _mm_min_ps(lx, t[k].lx);
                ly = _mm_min_ps(ly, t[k].ly);
                lz = _mm_min_ps(lz, t[k].lz);
                hx = _mm_max_ps(hx, t[k].hx);
                hy = _mm_max_ps(hy, t[k].hy);
                hz = _mm_max_ps(hz, t[k].hz);
                count = _mm_add_epi32(count, _mm_load_si128(reinterpret_cast<const __m128i*>(bins.count[k])));
                const __m128 area = halfAreas(_mm_sub_ps(hx, lx), _mm_sub_ps(hy, ly), _mm_sub_ps(hz, lz));
                leftCost[k] = _mm_mul_ps(area, _mm_cvtepi32_ps(count));
            }
        }
        // Per axis, the cheapest plane so far and whether there is one; the planes come
        // from the right, so a later plane of equal cost (a smaller bin) replaces it.
        __m128 bestCost = inf;
        __m128i bestBin = _mm_setzero_si128();
        __m128 found = _mm_setzero_ps();
        const __m128i all = _mm_set1_epi32(static_cast<int32_t>(n)), none = _mm_setzero_si128();
        __m128 lx = inf, ly = inf, lz = inf, hx = ninf, hy = ninf, hz = ninf;
        __m128i count = _mm_setzero_si128();
        for (uint32_t k = binCount - 1; k >= 1; --k) {
            lx = _mm_min_ps(lx, t[k].lx);
            ly = _mm_min_ps(ly, t[k].ly);
            lz = _mm_min_ps(lz, t[k].lz);
            hx = _mm_max_ps(hx, t[k].hx);
            hy = _mm_max_ps(hy, t[k].hy);
            hz = _mm_max_ps(hz, t[k].hz);
            count = _mm_add_epi32(count, _mm_load_si128(reinterpret_cast<const __m128i*>(bins.count[k])));
            const __m128 area = halfAreas(_mm_sub_ps(hx, lx), _mm_sub_ps(hy, ly), _mm_sub_ps(hz, lz));
            const __m128 cost = _mm_add_ps(leftCost[k - 1], _mm_mul_ps(area, _mm_cvtepi32_ps(count)));
            const __m128 split = _mm_castsi128_ps(
                _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi32(count, none), _mm_cmpeq_epi32(count, all)),
                                 _mm_set1_epi32(-1)));
            const __m128 take = _mm_and_ps(split, _mm_cmple_ps(cost, bestCost));
            bestCost = _mm_or_ps(_mm_and_ps(take, cost), _mm_andnot_ps(take, bestCost));
            bestBin = _mm_or_si128(_mm_and_si128(_mm_castps_si128(take), _mm_set1_epi32(static_cast<int32_t>(k))),
                                   _mm_andnot_si128(_mm_castps_si128(take), bestBin));
            found = _mm_or_ps(found, take);
        }
        alignas(16) float costs[4];
        alignas(16) int32_t binsOfAxis[4];
        _mm_store_ps(costs, bestCost);
        _mm_store_si128(reinterpret_cast<__m128i*>(binsOfAxis), bestBin);
        const int foundMask = _mm_movemask_ps(found);
        for (uint32_t a = 0; a < 3; ++a) {
            if (scale[a] == 0.0f || (foundMask & (1 << a)) == 0) continue;
            if (best.axis == 3 || costs[a] < best.cost) {
                best.axis = a;
                best.bin = static_cast<uint32_t>(binsOfAxis[a]);
                best.cost = costs[a];
            }
        }
    }

    Split findSplit(const Range& r) const {
        Split best;
        const uint32_t n = r.count();
        const uint32_t binCount = binCountFor(n);
        best.binCount = binCount;
        alignas(16) float clo[4], chi[4];
        _mm_store_ps(clo, r.centroids.lo);
        _mm_store_ps(chi, r.centroids.hi);
        alignas(16) float scale[4] = {0, 0, 0, 0};
        bool any = false;
        for (int a = 0; a < 3; ++a) {
            const float extent = chi[a] - clo[a];
            // Slightly fewer than binCount per extent, so the largest centroid stays in
            // the last bin; a flat axis maps everything to bin 0.
            if (extent > 0.0f && std::isfinite(extent)) {
                scale[a] = static_cast<float>(binCount) * 0.99999f / extent;
                any = true;
            }
        }
        if (!any) return best;
        const __m128 originV = r.centroids.lo, scaleV = _mm_load_ps(scale);

        Bins bins(binCount);
        if (n < largeRange) {
            binRange(r.begin, r.end, originV, scaleV, binCount, bins);
        } else {
            // Bins merge exactly (bounds and counts), so any blocks give the same bins.
            std::vector<Bins> part(blockCount(n), Bins(binCount));
            forEachBlock(r.begin, r.end, [&](uint32_t c, uint32_t lo, uint32_t hi) {
                binRange(lo, hi, originV, scaleV, binCount, part[c]);
            });
            for (const Bins& p : part) bins.add(p, binCount);
        }

        sweep(bins, n, binCount, scale, best);
        const float parentArea = r.box.halfArea();
        if (best.axis == 3) return best;
        best.origin = clo[best.axis];
        best.scale = scale[best.axis];
        best.cost = parentArea > 0.0f ? NODE_COST + FACE_COST * best.cost / parentArea : NODE_COST;
        return best;
    }

    // ---- partition

    // The bin the range's binning gave the prim on the split's axis: the prims of a
    // range are partitioned by the split found for that range, before any other binning
    // of them.
    static inline bool goesLeft(const PrimRef& p, const Split& s) {
        return ((p.bins >> (8 * s.axis)) & 0xffu) < s.bin;
    }

    // Two cursors over [begin, end): i rises over left prims, j falls over right ones,
    // and the pair that stops them is swapped. Returns the first right prim; adds each
    // side's prims to its bounds.
    uint32_t partitionInPlace(uint32_t begin, uint32_t end, const Split& split, Bounds& left, Bounds& right) const {
        uint32_t i = begin, j = end;
        for (;;) {
            while (i < j && goesLeft(prims[i], split)) left.add(prims[i++]);
            while (i < j && !goesLeft(prims[j - 1], split)) right.add(prims[--j]);
            if (i >= j) break;
            std::swap(prims[i], prims[j - 1]);
            left.add(prims[i++]);
            right.add(prims[--j]);
        }
        return i;
    }

    // Partitions [begin, end) in place without a branch on the side (Lomuto's scheme:
    // [begin, j) holds the left prims seen so far, [j, i) the right ones, and each prim
    // swaps with the one at j, which moves on past it if it goes left), then gathers
    // each side's bounds in a second pass over the prims, which are in cache by then.
    // Returns the first right prim. It walks its range forward only: on the blocks of
    // large ranges, whose passes several threads share, it measured faster than the two
    // cursors; on ranges in cache, as fast (and slower with its second pass on the
    // smallest), so those keep the two cursors.
    uint32_t partitionStreaming(uint32_t begin, uint32_t end, const Split& split, Bounds& left, Bounds& right) const {
        uint32_t j = begin;
        const uint32_t shift = 8 * split.axis;
        for (uint32_t i = begin; i < end; ++i) {
            const __m128 lo = prims[i].loVec(), hi = prims[i].hiVec();
            const uint32_t goes = ((prims[i].bins >> shift) & 0xffu) < split.bin ? 1u : 0u;
            const __m128 jlo = prims[j].loVec(), jhi = prims[j].hiVec();
            _mm_store_ps(prims[i].lo, jlo);
            _mm_store_ps(prims[i].hi, jhi);
            _mm_store_ps(prims[j].lo, lo);
            _mm_store_ps(prims[j].hi, hi);
            j += goes;
        }
        for (uint32_t i = begin; i < j; ++i) left.add(prims[i]);
        for (uint32_t i = j; i < end; ++i) right.add(prims[i]);
        return j;
    }

    // Splits r into left and right by `split`, or in half in its present order when
    // split has no axis. Returns the first prim of the right side, and the bounds of
    // both sides (folded into the same pass: bounds do not depend on the order they
    // are gathered in).
    //
    // A large range is partitioned in place by blocks (as in Embree's parallel
    // builder): each block on its own, which leaves its left prims before its right
    // ones, then the right prims that lie before the split point are swapped, in
    // order, with the left prims that lie after it, in order, the r-th with the r-th.
    // Both steps are shared out by block and by rank, and each part's result is fixed
    // by the blocks alone, so the prims end where they would on one thread.
    uint32_t partition(const Range& r, const Split& split, Bounds& left, Bounds& right) {
        const uint32_t n = r.count();
        if (split.axis == 3) {
            const uint32_t mid = r.begin + n / 2;
            left = boundsOf(r.begin, mid);
            right = boundsOf(mid, r.end);
            return mid;
        }
        if (n < largeRange) return partitionInPlace(r.begin, r.end, split, left, right);

        const uint32_t block = blockOf(n), blocks = blockCount(n);
        std::vector<uint32_t> lefts(blocks);
        std::vector<Bounds> leftParts(blocks), rightParts(blocks);
        forEachBlock(r.begin, r.end, [&](uint32_t c, uint32_t lo, uint32_t hi) {
            lefts[c] = partitionStreaming(lo, hi, split, leftParts[c], rightParts[c]) - lo;
        });
        uint32_t leftTotal = 0;
        for (uint32_t c = 0; c < blocks; ++c) {
            leftTotal += lefts[c];
            left.add(leftParts[c]);
            right.add(rightParts[c]);
        }
        const uint32_t mid = r.begin + leftTotal;

        // The misplaced prims as runs in position order: right prims before mid (the
        // right part of each block, cut at mid) and left prims from mid on (the left
        // part of each block, cut at mid). Both hold the same number of prims.
        struct Run {
            uint32_t begin, count, before;  // before: prims of the earlier runs
        };
        std::vector<Run> wrongRight, wrongLeft;
        uint32_t misplaced = 0, check = 0;
        for (uint32_t c = 0; c < blocks; ++c) {
            const uint32_t lo = r.begin + c * block, hi = std::min(r.end, lo + block), split = lo + lefts[c];
            const uint32_t rb = split, re = std::min(hi, mid);  // right prims before mid
            if (rb < re) {
                wrongRight.push_back({rb, re - rb, misplaced});
                misplaced += re - rb;
            }
            const uint32_t lb = std::max(lo, mid), le = split;  // left prims from mid on
            if (lb < le) {
                wrongLeft.push_back({lb, le - lb, check});
                check += le - lb;
            }
        }
        assert(check == misplaced);
        if (misplaced == 0) return mid;
        // Swap ranks [c * SWAP_CHUNK, ...) per chunk; each finds its first run of either
        // list by the ranks before it.
        constexpr uint32_t SWAP_CHUNK = 4096;
        const auto runAt = [](const std::vector<Run>& runs, uint32_t rank) {
            size_t lo = 0, hi = runs.size();  // the last run whose `before` is <= rank
            while (hi - lo > 1) {
                const size_t m = (lo + hi) / 2;
                if (runs[m].before <= rank) lo = m; else hi = m;
            }
            return lo;
        };
        forEachChunk(pool, (misplaced + SWAP_CHUNK - 1) / SWAP_CHUNK, [&](uint32_t c) {
            uint32_t rank = c * SWAP_CHUNK;
            const uint32_t last = std::min(misplaced, rank + SWAP_CHUNK);
            size_t a = runAt(wrongRight, rank), b = runAt(wrongLeft, rank);
            uint32_t i = wrongRight[a].begin + (rank - wrongRight[a].before);
            uint32_t j = wrongLeft[b].begin + (rank - wrongLeft[b].before);
            while (rank < last) {
                const uint32_t step = std::min({last - rank, wrongRight[a].begin + wrongRight[a].count - i,
                                                wrongLeft[b].begin + wrongLeft[b].count - j});
                std::swap_ranges(prims + i, prims + i + step, prims + j);
                rank += step;
                i += step;
                j += step;
                if (i == wrongRight[a].begin + wrongRight[a].count && ++a < wrongRight.size()) i = wrongRight[a].begin;
                if (j == wrongLeft[b].begin + wrongLeft[b].count && ++b < wrongLeft.size()) j = wrongLeft[b].begin;
            }
        });
        return mid;
    }

    // ---- wide nodes

    // A child of a node being made: its range, and the split it would get.
    struct Candidate {
        Range range;
        Split split;
        bool leaf;
    };

    // True when every split of r costs more than leafCost, so that findSplit would
    // make it a leaf: a child's box holds the boxes of its prims, so its half area
    // times its prim count is at least the sum of their half areas, and a split of r
    // costs at least NODE_COST + FACE_COST * (the sum over all prims) / r's half area.
    // The margin is far above the rounding of either side's float sums, so the answer
    // is findSplit's own; where the bound is too low to tell, the range is binned.
    bool splitCostsMore(const Range& r, float leafCost) const {
        const float parentArea = r.box.halfArea();
        if (!(parentArea > 0.0f)) return false;
        double sum = 0.0;
        for (uint32_t i = r.begin; i < r.end; ++i) {
            Box b;
            b.grow(prims[i].loVec(), prims[i].hiVec());
            sum += b.halfArea();
        }
        const double bound = NODE_COST + FACE_COST * sum / parentArea;
        return bound > leafCost * (1.0 + 1.0 / 1024);
    }

    Candidate candidateOf(const Range& r) const {
        Candidate c{r, Split{}, true};
        const uint32_t n = r.count();
        if (n <= 1) return c;
        const float leafCost = FACE_COST * static_cast<float>(n);
        // A split costs at least NODE_COST (findSplit adds a cost that is not negative
        // to it), so a range whose leaf costs no more is a leaf whatever its split.
        if (n <= maxLeafFaces && leafCost <= NODE_COST) return c;
        if (n <= maxLeafFaces && r.depth < MEDIAN_DEPTH && splitCostsMore(r, leafCost)) return c;
        if (r.depth < MEDIAN_DEPTH) c.split = findSplit(r);
        // Over the leaf limit a range must split: by the SAH, or in half when its
        // centroids coincide or the path is already long.
        c.leaf = n <= maxLeafFaces && (c.split.axis == 3 || leafCost <= c.split.cost);
        return c;
    }

    static Range rangeOf(uint32_t begin, uint32_t end, uint32_t depth, const Bounds& b) {
        Range r;
        r.begin = begin;
        r.end = end;
        r.depth = depth;
        r.box = b.box;
        r.centroids = b.centroids;
        return r;
    }

    // The children of the node over `r` (an inner candidate): the range splits, then
    // its child of largest area that is not a leaf, until there are BVH_WIDTH.
    uint32_t makeChildren(const Candidate& whole, Candidate (&children)[BVH_WIDTH]) {
        uint32_t count = 1;
        children[0] = whole;
        while (count < BVH_WIDTH) {
            int pick = -1;
            float area = -1.0f;
            for (uint32_t k = 0; k < count; ++k) {
                if (children[k].leaf) continue;
                const float a = children[k].range.box.halfArea();
                if (a > area) {
                    area = a;
                    pick = static_cast<int>(k);
                }
            }
            if (pick < 0) break;
            const Candidate c = children[pick];
            Bounds left, right;
            const uint32_t mid = partition(c.range, c.split, left, right);
            const uint32_t depth = c.range.depth + 1;
            // The two halves take the picked slot and the next one; later slots move up,
            // so the children stay in the order of their faces.
            for (uint32_t k = count; k > static_cast<uint32_t>(pick) + 1; --k) children[k] = children[k - 1];
            children[pick] = candidateOf(rangeOf(c.range.begin, mid, depth, left));
            children[pick + 1] = candidateOf(rangeOf(mid, c.range.end, depth, right));
            ++count;
        }
        return count;
    }

    void writeSlot(BvhNode& node, uint32_t k, const Box& box) const {
        alignas(16) float lo[4], hi[4];
        _mm_store_ps(lo, box.lo);
        _mm_store_ps(hi, box.hi);
        for (int a = 0; a < 3; ++a) {
            node.bounds[BVH_LO_X + a][k] = lo[a];
            node.bounds[BVH_HI_X + a][k] = hi[a];
        }
    }

    static void clearNode(BvhNode& node) {
        for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
            for (int a = 0; a < 3; ++a) {
                node.bounds[BVH_LO_X + a][k] = INFINITY;
                node.bounds[BVH_HI_X + a][k] = -INFINITY;
            }
            node.child[k] = 0;
            node.faceCount[k] = 0;
        }
    }

    // ---- subtrees

    // Nodes are laid out depth first: a node, then the subtree of each of its inner
    // children in slot order. With more than one thread, an inner child of at least
    // TASK_FACES faces is not built where it stands but deferred: it becomes a task
    // that builds its subtree into an array of its own, and the arrays are spliced into
    // place once every task is done (layout, place). Where a subtree was built, and by which
    // thread, changes only where its nodes wait, never the array they end up in.
    struct Subtree;
    struct Deferred {
        uint32_t insertAt;  // local nodes before which the child's subtree goes
        uint32_t node, slot;  // the local node and slot that point at its root
        uint32_t level;     // levels of inner nodes above its root in this subtree
        std::unique_ptr<Subtree> sub;
    };
    struct Subtree {
        std::vector<BvhNode> nodes;
        std::vector<Deferred> deferred;  // in the order of insertAt
        uint32_t depth = 0, leaves = 0;  // of the local nodes alone
        std::exception_ptr error;
        // What a deferred subtree is built from, and by whom.
        Candidate whole{};
        Builder* builder = nullptr;
    };

    // About as many nodes as a tree over n faces has (a sixteenth of them: the bumpy
    // spheres need one node per 17 faces), reserved so that the array seldom grows.
    static void reserveNodes(std::vector<BvhNode>& nodes, uint32_t n) {
        nodes.reserve(n / 16 + 1);
        adviseHugePages(nodes.data(), nodes.capacity() * sizeof(BvhNode));
    }

    // The pool's task: the subtree over whole. Subtrees are queued oldest first, and a
    // child is deferred before its own children are, so the large ones are taken first.
    static void buildDeferred(void* context) {
        Subtree& s = *static_cast<Subtree*>(context);
        try {
            reserveNodes(s.nodes, s.whole.range.count());
            s.builder->buildInto(s.whole, s, 0);
        } catch (...) {
            s.error = std::current_exception();
        }
    }

    void defer(const Candidate& c, Subtree* out) {
        out->whole = c;
        out->builder = this;
        pool->defer(buildDeferred, out);
    }

    // Builds the node over `whole` (an inner candidate) at the end of out.nodes and its
    // subtree behind it (but for the deferred parts); `level` counts the inner nodes
    // above it in `out`.
    void buildInto(const Candidate& whole, Subtree& out, uint32_t level) {
        Candidate children[BVH_WIDTH];
        const uint32_t count = makeChildren(whole, children);
        std::vector<BvhNode>& nodes = out.nodes;
        const uint32_t index = static_cast<uint32_t>(nodes.size());
        nodes.emplace_back();
        clearNode(nodes[index]);
        out.depth = std::max(out.depth, level + 1);
        for (uint32_t k = 0; k < count; ++k) {
            const Candidate& c = children[k];
            writeSlot(nodes[index], k, c.range.box);
            if (c.leaf) {
                nodes[index].child[k] = c.range.begin;
                nodes[index].faceCount[k] = c.range.count();
                ++out.leaves;
                continue;
            }
            if (pool && pool->parallel() && c.range.count() >= TASK_FACES) {
                out.deferred.push_back({static_cast<uint32_t>(nodes.size()), index, k, level + 1,
                                        std::make_unique<Subtree>()});
                defer(c, out.deferred.back().sub.get());
                continue;
            }
            nodes[index].child[k] = static_cast<uint32_t>(nodes.size());  // an index: the array grows
            buildInto(c, out, level + 1);
        }
    }

    // Where a subtree's local nodes go in the final array: from `base` on, local node j
    // at base + j plus the nodes of the deferred subtrees spliced in before it
    // (before[d] for the first d deferred, those with insertAt <= j), the root of
    // deferred subtree d at roots[d].
    struct Placement {
        const Subtree* s;
        uint32_t base;
        std::vector<uint32_t> before, roots;
    };

    // Lays out `s` and its deferred subtrees, depth first, from element `base` on
    // (appending one placement per subtree to `out`), and returns how many nodes that
    // is; adds their levels (under `above` levels) to `depth` and their leaves to
    // `leaves`. Rethrows a task's error.
    static uint32_t layout(const Subtree& s, uint32_t base, uint32_t above, uint32_t& depth, uint32_t& leaves,
                           std::vector<Placement>& out) {
        if (s.error) std::rethrow_exception(s.error);
        depth = std::max(depth, above + s.depth);
        leaves += s.leaves;
        const size_t dn = s.deferred.size(), me = out.size();
        out.push_back({&s, base, std::vector<uint32_t>(dn + 1, 0), std::vector<uint32_t>(dn)});
        for (size_t d = 0; d < dn; ++d) {
            const Deferred& def = s.deferred[d];
            const uint32_t root = base + def.insertAt + out[me].before[d];
            out[me].roots[d] = root;
            const uint32_t count = layout(*def.sub, root, above + def.level, depth, leaves, out);
            out[me].before[d + 1] = out[me].before[d] + count;
        }
        return static_cast<uint32_t>(s.nodes.size()) + out[me].before[dn];
    }

    // Copies one subtree's local nodes to their places in `to`, their child indices
    // and the slots of its deferred children made global. Placements write disjoint
    // nodes, so they may be copied in any order, at once.
    static void place(const Placement& p, BvhNode* to) {
        const Subtree& s = *p.s;
        const uint32_t base = p.base;
        const size_t dn = s.deferred.size();
        const uint32_t n = static_cast<uint32_t>(s.nodes.size());
        if (dn == 0) {
            for (uint32_t j = 0; j < n; ++j) {
                BvhNode& node = to[base + j];
                node = s.nodes[j];
                for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
                    if (node.faceCount[k] == 0 && node.child[k] != 0) node.child[k] += base;
                }
            }
            return;
        }
        const auto at = [&](uint32_t j) {
            size_t lo = 0, hi = dn;  // deferred with insertAt <= j: the first lo
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (s.deferred[mid].insertAt <= j) lo = mid + 1; else hi = mid;
            }
            return base + j + p.before[lo];
        };
        for (uint32_t j = 0; j < n; ++j) {
            BvhNode& node = to[at(j)];
            node = s.nodes[j];
            // Inner children only: no node points at a subtree's root (0), and an empty or
            // deferred slot holds 0 too.
            for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
                if (node.faceCount[k] == 0 && node.child[k] != 0) node.child[k] = at(node.child[k]);
            }
        }
        for (size_t d = 0; d < dn; ++d) to[at(s.deferred[d].node)].child[s.deferred[d].slot] = p.roots[d];
    }
};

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
    forEachChunk(pool, chunks, [&](uint32_t c) {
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
    }, true);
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
    BihLeafGeometry g;
    const uint32_t stride = n + LEAF_GEOMETRY_PADDING;
    g.offsets.reserve(3ull * stride);
    adviseHugePages(g.offsets.data(), 3ull * stride * sizeof(int32_t));
    g.offsets.assign(3ull * stride, 0);
    g.positions.reserve(3ull * used + 1);
    adviseHugePages(g.positions.data(), (3ull * used + 1) * sizeof(float));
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
            _mm_store_ps(p.lo, lo);
            _mm_store_ps(p.hi, hi);
            p.face = f;
            p.bins = 0;
            chunkBounds[c].add(p);
        }
    }, true);
    Bounds all;
    for (uint32_t c = 0; c < chunks; ++c) all.add(chunkBounds[c]);

    const uint32_t largeRange = std::max(input.largeRangeFaces, 2u);
    Builder b{prims.get(), std::clamp(input.maxLeafFaces, 1u, BVH_MAX_LEAF_FACES), largeRange, pool};

    // The root is always an inner node, even over a single face.
    Builder::Candidate root = b.candidateOf(Builder::rangeOf(0, n, 0, all));
    root.leaf = false;
    if (n == 1) {
        // One leaf under the root.
        tree.nodes.emplace_back();
        Builder::clearNode(tree.nodes[0]);
        b.writeSlot(tree.nodes[0], 0, root.range.box);
        tree.nodes[0].child[0] = 0;
        tree.nodes[0].faceCount[0] = 1;
        tree.depth = 1;
        tree.leafCount = 1;
    } else if (!pool) {
        Builder::Subtree whole;
        Builder::reserveNodes(whole.nodes, n);
        b.buildInto(root, whole, 0);
        tree.nodes = std::move(whole.nodes);
        tree.depth = whole.depth;
        tree.leafCount = whole.leaves;
    } else {
        // The root task and every subtree deferred below it, on the pool's threads and
        // this one; then one array.
        Builder::Subtree whole;
        b.defer(root, &whole);
        pool->run();
        std::vector<Builder::Placement> placements;
        const uint32_t total = Builder::layout(whole, 0, 0, tree.depth, tree.leafCount, placements);
        tree.nodes.reserve(total);
        adviseHugePages(tree.nodes.data(), static_cast<size_t>(total) * sizeof(BvhNode));
        tree.nodes.resize(total);
        forEachChunk(pool, static_cast<uint32_t>(placements.size()),
                     [&](uint32_t c) { Builder::place(placements[c], tree.nodes.data()); }, true);
    }
    assert(tree.depth <= BVH_MAX_DEPTH);
    if (tree.nodes.capacity() != tree.nodes.size()) tree.nodes.shrink_to_fit();

    // The faces in leaf order, gathered by chunks into the prims' own storage (face i
    // of the new order in the 32 bytes of prim i, which only its own gather reads) and
    // copied back: no buffer of its own to map and touch.
    static_assert(sizeof(TraceFace) <= sizeof(PrimRef));
    forEachChunk(pool, chunks, [&](uint32_t c) {
        const uint32_t lo = c * INIT_CHUNK, hi = std::min(n, lo + INIT_CHUNK);
        for (uint32_t i = lo; i < hi; ++i) {
            const uint32_t f = prims[i].face;
            std::memcpy(static_cast<void*>(&prims[i]), &input.faces[f], sizeof(TraceFace));
        }
    }, true);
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
