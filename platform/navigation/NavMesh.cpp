#include "platform/navigation/NavMesh.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <DetourStatus.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/geometric.hpp>

namespace Platform::Navigation {

namespace {

// Larger grids would need gigabytes of voxels: ask for a coarser cell size instead.
constexpr long long MaxGridCells = 4096LL * 4096LL;
// Spans keep their heights in 13 bits.
constexpr float MaxGridLayers = 8000;
constexpr int MaxVertsPerPolygon = 6;
constexpr int SearchNodes = 4096;
constexpr int MaxPathPolygons = 4096;
// Detour's geometry squares coordinates in single precision: a point this far from the
// mesh would overflow it, so queries from farther away find nothing.
constexpr float MaxQueryDistance = 1e6f;

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Heightfield = std::unique_ptr<rcHeightfield, Freer<rcHeightfield, rcFreeHeightField>>;
using CompactHeightfield = std::unique_ptr<rcCompactHeightfield, Freer<rcCompactHeightfield, rcFreeCompactHeightfield>>;
using ContourSet = std::unique_ptr<rcContourSet, Freer<rcContourSet, rcFreeContourSet>>;
using PolyMesh = std::unique_ptr<rcPolyMesh, Freer<rcPolyMesh, rcFreePolyMesh>>;
using PolyMeshDetail = std::unique_ptr<rcPolyMeshDetail, Freer<rcPolyMeshDetail, rcFreePolyMeshDetail>>;
using DetourMesh = std::unique_ptr<dtNavMesh, Freer<dtNavMesh, dtFreeNavMesh>>;
using DetourQuery = std::unique_ptr<dtNavMeshQuery, Freer<dtNavMeshQuery, dtFreeNavMeshQuery>>;

[[noreturn]] void Refuse(const std::string& why) { throw NavMeshBuildError("cannot bake the navigation mesh: " + why); }

bool Finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool Positive(float value) { return std::isfinite(value) && value > 0; }

void CheckSettings(const NavMeshBuildSettings& s) {
    if (!Positive(s.cellSize) || !Positive(s.cellHeight)) Refuse("the cell size and height must be positive");
    if (!Positive(s.agentHeight)) Refuse("the agent height must be positive");
    if (!std::isfinite(s.agentRadius) || s.agentRadius < 0) Refuse("the agent radius must not be negative");
    if (!std::isfinite(s.agentClimb) || s.agentClimb < 0) Refuse("the agent climb must not be negative");
    if (!std::isfinite(s.agentSlope) || s.agentSlope < 0 || s.agentSlope >= 90)
        Refuse("the agent slope must be from 0 to below 90 degrees");
    if (!std::isfinite(s.minRegionArea) || s.minRegionArea < 0) Refuse("the minimum region area must not be negative");
    if (!std::isfinite(s.pathEndReach) || s.pathEndReach < 0) Refuse("the path end reach must not be negative");
}

void CheckSource(const NavMeshBuildSource& source) {
    if (source.indices.empty()) Refuse("there are no triangles");
    if (source.indices.size() % 3 != 0) Refuse("the index count is not a multiple of three");
    const auto vertexCount = static_cast<long long>(source.vertices.size());
    for (int index : source.indices) {
        if (index < 0 || index >= vertexCount)
            Refuse("a triangle refers to vertex " + std::to_string(index) + " of " + std::to_string(vertexCount));
    }
    for (const auto& v : source.vertices) {
        if (!Finite(v)) Refuse("a vertex is not a finite point");
    }
    const auto triangleCount = source.indices.size() / 3;
    if (!source.areas.empty() && source.areas.size() != triangleCount)
        Refuse("the area list does not give one area per triangle");
    for (int area : source.areas) {
        if (area < 0 || area >= MaxAreas)
            Refuse("area " + std::to_string(area) + " is outside 0 to " + std::to_string(MaxAreas - 1));
    }
}

// Collects the polygons a box touches.
class Collect : public dtPolyQuery {
public:
    std::vector<dtPolyRef> refs;
    void process(const dtMeshTile*, dtPoly**, dtPolyRef* found, int count) override {
        refs.insert(refs.end(), found, found + count);
    }
};

}  // namespace

struct NavMeshData::Impl {
    NavMeshBuildSettings settings;
    DetourMesh mesh;
    DetourQuery query;
    int polygonCount = 0;
    glm::vec3 boundsMin{0, 0, 0};
    glm::vec3 boundsMax{0, 0, 0};
    // The detail mesh sits one cell above the surface it was baked from (its heights are
    // the tops of the walkable voxels); queries shift by this much both ways.
    float lift = 0;

    glm::vec3 ToMesh(glm::vec3 p) const { return {p.x, p.y + lift, p.z}; }
    glm::vec3 FromMesh(const float* p) const { return {p[0], p[1] - lift, p[2]}; }

    dtQueryFilter Filter(int areaMask) const {
        dtQueryFilter filter;
        filter.setIncludeFlags(static_cast<unsigned short>(static_cast<unsigned>(areaMask) & 0xffffu));
        filter.setExcludeFlags(0);
        return filter;
    }

    // The polygon point nearest to `p` (mesh coordinates) within `reach`.
    bool Nearest(glm::vec3 p, float reach, const dtQueryFilter& filter, dtPolyRef& ref, glm::vec3& point,
                 float& distance) const {
        if (!Finite(p) || std::isnan(reach) || reach < 0) return false;
        if (glm::distance(p, glm::clamp(p, boundsMin, boundsMax)) > MaxQueryDistance) return false;
        // Clip the search box to the mesh: far or huge inputs then cost nothing and never
        // reach the tile arithmetic.
        glm::vec3 lo = glm::max(p - reach, boundsMin);
        glm::vec3 hi = glm::min(p + reach, boundsMax);
        if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) return false;
        glm::vec3 center = (lo + hi) * 0.5f;
        glm::vec3 half = (hi - lo) * 0.5f + 1e-3f;
        Collect found;
        if (dtStatusFailed(query->queryPolygons(&center.x, &half.x, &filter, &found))) return false;
        bool any = false;
        for (dtPolyRef candidate : found.refs) {
            glm::vec3 closest;
            if (dtStatusFailed(query->closestPointOnPoly(candidate, &p.x, &closest.x, nullptr))) continue;
            float d = glm::distance(p, closest);
            if (d <= reach && (!any || d < distance)) {
                any = true;
                ref = candidate;
                point = closest;
                distance = d;
            }
        }
        return any;
    }
};

NavMeshData::NavMeshData(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NavMeshData::~NavMeshData() = default;

int NavMeshData::PolygonCount() const { return impl_->polygonCount; }
const NavMeshBuildSettings& NavMeshData::settings() const { return impl_->settings; }

std::shared_ptr<NavMeshData> NavMeshData::Build(const NavMeshBuildSource& source,
                                                const NavMeshBuildSettings& settings) {
    CheckSettings(settings);
    CheckSource(source);

    std::vector<float> verts;
    verts.reserve(source.vertices.size() * 3);
    for (const auto& v : source.vertices) verts.insert(verts.end(), {v.x, v.y, v.z});
    const int vertexCount = static_cast<int>(source.vertices.size());
    const int triangleCount = static_cast<int>(source.indices.size() / 3);

    rcConfig cfg{};
    cfg.cs = settings.cellSize;
    cfg.ch = settings.cellHeight;
    cfg.walkableSlopeAngle = settings.agentSlope;
    cfg.walkableHeight = static_cast<int>(std::ceil(settings.agentHeight / cfg.ch));
    cfg.walkableClimb = static_cast<int>(std::floor(settings.agentClimb / cfg.ch));
    cfg.walkableRadius = static_cast<int>(std::ceil(settings.agentRadius / cfg.cs));
    if (cfg.walkableRadius >= 255 || cfg.walkableHeight >= 255 || cfg.walkableClimb >= 255)
        Refuse("the agent is too large for the cell size");
    cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
    cfg.maxSimplificationError = 1.3f;
    cfg.minRegionArea = static_cast<int>(settings.minRegionArea / (cfg.cs * cfg.cs));
    cfg.mergeRegionArea = 400;
    cfg.maxVertsPerPoly = MaxVertsPerPolygon;
    cfg.detailSampleDist = 6 * cfg.cs;
    cfg.detailSampleMaxError = cfg.ch;
    rcCalcBounds(verts.data(), vertexCount, cfg.bmin, cfg.bmax);
    const double columns = std::ceil((static_cast<double>(cfg.bmax[0]) - cfg.bmin[0]) / cfg.cs);
    const double rows = std::ceil((static_cast<double>(cfg.bmax[2]) - cfg.bmin[2]) / cfg.cs);
    if (columns * rows > static_cast<double>(MaxGridCells)) Refuse("the scene is too large for the cell size");
    if ((static_cast<double>(cfg.bmax[1]) - cfg.bmin[1]) / cfg.ch > MaxGridLayers)
        Refuse("the scene is too tall for the cell height");
    rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
    if (cfg.width <= 0 || cfg.height <= 0) Refuse("nothing is walkable");

    rcContext ctx(false);
    Heightfield solid(rcAllocHeightfield());
    if (!solid || !rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        Refuse("out of memory");

    // Recast keeps area 0 for "not walkable": our areas are stored one up until the
    // polygons exist.
    std::vector<unsigned char> areas(static_cast<size_t>(triangleCount));
    for (int i = 0; i < triangleCount; ++i)
        areas[i] = static_cast<unsigned char>((source.areas.empty() ? 0 : source.areas[i]) + 1);
    rcClearUnwalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts.data(), vertexCount, source.indices.data(),
                               triangleCount, areas.data());
    if (!rcRasterizeTriangles(&ctx, verts.data(), vertexCount, source.indices.data(), areas.data(), triangleCount,
                              *solid, cfg.walkableClimb))
        Refuse("rasterisation failed");
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);

    CompactHeightfield compact(rcAllocCompactHeightfield());
    if (!compact || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *compact))
        Refuse("out of memory");
    solid.reset();
    if (cfg.walkableRadius > 0 && !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *compact))
        Refuse("eroding the walkable area failed");
    if (!rcBuildDistanceField(&ctx, *compact)) Refuse("building the distance field failed");
    if (!rcBuildRegions(&ctx, *compact, 0, cfg.minRegionArea, cfg.mergeRegionArea))
        Refuse("building the regions failed");

    ContourSet contours(rcAllocContourSet());
    if (!contours || !rcBuildContours(&ctx, *compact, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours))
        Refuse("building the contours failed");
    PolyMesh polys(rcAllocPolyMesh());
    if (!polys || !rcBuildPolyMesh(&ctx, *contours, cfg.maxVertsPerPoly, *polys))
        Refuse("building the polygons failed");
    if (polys->npolys == 0) Refuse("nothing is walkable");
    PolyMeshDetail detail(rcAllocPolyMeshDetail());
    if (!detail ||
        !rcBuildPolyMeshDetail(&ctx, *polys, *compact, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail))
        Refuse("building the height detail failed");

    // The default query filter passes a polygon when its flags share a bit with the
    // filter's, so each polygon carries the bit of its area.
    for (int i = 0; i < polys->npolys; ++i) {
        const int area = polys->areas[i] - 1;
        polys->areas[i] = static_cast<unsigned char>(area);
        polys->flags[i] = static_cast<unsigned short>(1u << area);
    }

    dtNavMeshCreateParams params{};
    params.verts = polys->verts;
    params.vertCount = polys->nverts;
    params.polys = polys->polys;
    params.polyAreas = polys->areas;
    params.polyFlags = polys->flags;
    params.polyCount = polys->npolys;
    params.nvp = polys->nvp;
    params.detailMeshes = detail->meshes;
    params.detailVerts = detail->verts;
    params.detailVertsCount = detail->nverts;
    params.detailTris = detail->tris;
    params.detailTriCount = detail->ntris;
    params.walkableHeight = settings.agentHeight;
    params.walkableRadius = settings.agentRadius;
    params.walkableClimb = settings.agentClimb;
    std::copy(polys->bmin, polys->bmin + 3, params.bmin);
    std::copy(polys->bmax, polys->bmax + 3, params.bmax);
    params.cs = cfg.cs;
    params.ch = cfg.ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int dataSize = 0;
    if (!dtCreateNavMeshData(&params, &data, &dataSize)) Refuse("the polygons do not form a navigation mesh");

    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->mesh.reset(dtAllocNavMesh());
    if (!impl->mesh) {
        dtFree(data);
        Refuse("out of memory");
    }
    if (dtStatusFailed(impl->mesh->init(data, dataSize, DT_TILE_FREE_DATA))) {
        dtFree(data);
        Refuse("the navigation mesh data was refused");
    }
    impl->query.reset(dtAllocNavMeshQuery());
    if (!impl->query || dtStatusFailed(impl->query->init(impl->mesh.get(), SearchNodes))) Refuse("out of memory");
    impl->polygonCount = polys->npolys;
    impl->lift = cfg.ch;
    // The detail heights may leave the polygon bounds by up to the detail error.
    impl->boundsMin = glm::vec3(params.bmin[0], params.bmin[1], params.bmin[2]) - glm::vec3(0, 2 * cfg.ch, 0);
    impl->boundsMax = glm::vec3(params.bmax[0], params.bmax[1], params.bmax[2]) + glm::vec3(0, 2 * cfg.ch, 0);
    return std::shared_ptr<NavMeshData>(new NavMeshData(std::move(impl)));
}

bool NavMeshData::CalculatePath(glm::vec3 source, glm::vec3 target, int areaMask, NavMeshPath& path) const {
    path.ClearCorners();
    const Impl& m = *impl_;
    const dtQueryFilter filter = m.Filter(areaMask);
    dtPolyRef startRef = 0, endRef = 0;
    glm::vec3 start, end;
    float ignored = 0;
    if (!m.Nearest(m.ToMesh(source), m.settings.pathEndReach, filter, startRef, start, ignored)) return false;
    if (!m.Nearest(m.ToMesh(target), m.settings.pathEndReach, filter, endRef, end, ignored)) return false;

    std::vector<dtPolyRef> corridor(MaxPathPolygons);
    int corridorSize = 0;
    const dtStatus found =
        m.query->findPath(startRef, endRef, &start.x, &end.x, &filter, corridor.data(), &corridorSize, MaxPathPolygons);
    if (dtStatusFailed(found) || corridorSize == 0) return false;
    bool partial = corridor[corridorSize - 1] != endRef;
    if (partial) {
        // The target is out of reach: walk to the point of the last polygon nearest to it.
        glm::vec3 closest;
        if (dtStatusFailed(m.query->closestPointOnPoly(corridor[corridorSize - 1], &end.x, &closest.x, nullptr)))
            return false;
        end = closest;
    }

    const int maxCorners = MaxPathPolygons + 2;
    std::vector<float> straight(static_cast<size_t>(maxCorners) * 3);
    std::vector<unsigned char> flags(static_cast<size_t>(maxCorners));
    std::vector<dtPolyRef> refs(static_cast<size_t>(maxCorners));
    int cornerCount = 0;
    if (dtStatusFailed(m.query->findStraightPath(&start.x, &end.x, corridor.data(), corridorSize, straight.data(),
                                                 flags.data(), refs.data(), &cornerCount, maxCorners)))
        return false;
    for (int i = 0; i < cornerCount; ++i) path.corners_.push_back(m.FromMesh(&straight[static_cast<size_t>(i) * 3]));
    path.status_ = partial ? NavMeshPathStatus::PathPartial : NavMeshPathStatus::PathComplete;
    return true;
}

bool NavMeshData::SamplePosition(glm::vec3 sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask) const {
    hit = NavMeshHit{};
    const Impl& m = *impl_;
    const dtQueryFilter filter = m.Filter(areaMask);
    dtPolyRef ref = 0;
    glm::vec3 point;
    float distance = 0;
    if (!m.Nearest(m.ToMesh(sourcePosition), maxDistance, filter, ref, point, distance)) return false;
    unsigned char area = 0;
    m.mesh->getPolyArea(ref, &area);
    hit.position = m.FromMesh(&point.x);
    hit.distance = distance;
    hit.mask = 1 << area;
    hit.hit = true;
    return true;
}

namespace {
std::shared_ptr<NavMeshData>& ActiveMesh() {
    static std::shared_ptr<NavMeshData> mesh;
    return mesh;
}
}  // namespace

void NavMesh::SetActive(std::shared_ptr<NavMeshData> mesh) { ActiveMesh() = std::move(mesh); }
std::shared_ptr<NavMeshData> NavMesh::Active() { return ActiveMesh(); }

bool NavMesh::CalculatePath(glm::vec3 source, glm::vec3 target, int areaMask, NavMeshPath& path) {
    if (auto mesh = ActiveMesh()) return mesh->CalculatePath(source, target, areaMask, path);
    path.ClearCorners();
    return false;
}

bool NavMesh::SamplePosition(glm::vec3 sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask) {
    if (auto mesh = ActiveMesh()) return mesh->SamplePosition(sourcePosition, hit, maxDistance, areaMask);
    hit = NavMeshHit{};
    return false;
}

}  // namespace Platform::Navigation
