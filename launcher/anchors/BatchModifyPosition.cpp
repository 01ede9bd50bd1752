/*
 * Reads a three-number offset from a scene's fields, going through Fail for a wrong shape, type or
 * range.
 */
#include "launcher/anchors/BatchModifyPosition.h"

#include <cmath>
#include <limits>

namespace Quilar::Harrowmoss::Static {

void BatchModifyPosition::LoadFields(const ::Platform::Engine::SceneFields& fields) {
    auto* raw = fields.Raw("offset");
    // An absent key keeps the value the component already has.
    if (!raw) return;
    // The indexing below relies on Fail not returning.
    if (!raw->is_array() || raw->size() != 3) fields.Fail("offset", "expected [x, y, z]");
    glm::vec3 value;
    for (int i = 0; i < 3; ++i) {
        const auto& component = (*raw)[static_cast<std::size_t>(i)];
        if (!component.is_number()) fields.Fail("offset", "expected [x, y, z]");
        // Converting a double beyond the float range is undefined, so it is refused here.
        double number = component.get<double>();
        if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max()))
            fields.Fail("offset", "a component is out of range");
        value[i] = static_cast<float>(number);
    }
    // Stored last, so offset is never left partly updated.
    offset = value;
}

}  // namespace Quilar::Harrowmoss::Static
