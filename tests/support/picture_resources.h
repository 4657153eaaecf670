#pragma once
// The program's button pictures as resources, for the front ends that draw them. Users link the
// library that holds the pictures (isp_program or isp_qt_ui).
#include <string>

#include "app/resources/button_pictures.h"
#include "engine/context.h"

namespace isp::support {

class PictureResources : public IResources {
public:
    bool find(const std::string& name, std::string& bytes) const override {
        const char* x = ButtonPicture(name);
        if (!x) return false;
        bytes = x;
        return true;
    }
};

}  // namespace isp::support
