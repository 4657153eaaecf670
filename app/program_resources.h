#pragma once
// The program's compiled-in "Data" resources: the button pictures and the built-in ISP-module
// image.
#include "engine/context.h"

namespace isp {

class ProgramResources : public IResources {
public:
    bool find(const std::string& name, std::string& bytes) const override;
};

}  // namespace isp
