// The model of one tree species (tree file and seed): a light stand-in that carries its identity,
// the drawing mode a forest gives it and its wind, and draws nothing itself.
#pragma once

#include "Pendrel/Source/Modeler/DefModel.h"
#include "platform/treekit/SpeedWind.h"

#include <string>
#include <vector>

class TreeModel : public Graphics::DefModel
{
public:
    // A pair of resources that load together; either may be null.
    struct Part
    {
        Resource* first = nullptr;
        Resource* second = nullptr;
    };
    static constexpr int partListCount = 3;

    TreeModel();

    // "<tree file> [seed]": a last word that is a number becomes the seed (1 when absent), the
    // text before it the tree file. The name is left to the caller.
    bool Init(const std::string& text) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return 0; }
    int GetCurrentStep() const override { return 0; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    // Passes the step to both resources of every part.
    void LoadTo(int step) override;

    const Box3& GetBoundingBox() const override { return box_; }
    const Vector3& GetCenter() const override { return center_; }
    float GetRadius() const override { return radius_; }
    int GetArgumentCount() const override { return 0; }
    float GetArgumentMin(int) const override { return 0.0f; }
    float GetArgumentMax(int) const override { return 0.0f; }
    int GetConnectorCount() const override { return 0; }
    Graphics::ModelConnector* FindConnector(const std::string&) override { return nullptr; }
    Graphics::ModelConnector* GetConnector(int) override { return nullptr; }
    // Walks nothing and does not touch the model.
    void Parse(Graphics::ModelInstance*, Graphics::ModelParser*, const Matrix4*, ModelDrawCache*) override {}
    Graphics::Model* Clone() override { return nullptr; }

    void SetMode(int32_t mode) { mode_ = mode; }
    int32_t GetMode() const { return mode_; }
    const std::string& GetTreeFile() const { return treeFile_; }
    int32_t GetSeed() const { return seed_; }
    // Advances the wind to `time` with the model's wind strength.
    void AdvanceWind(float time);
    const platform::CSpeedWind& GetWind() const { return wind_; }
    float GetWindStrength() const { return windStrength_; }
    // Index below partListCount.
    std::vector<Part>& GetParts(int list) { return parts_[list]; }

private:
    int32_t mode_ = 2;
    std::string treeFile_;
    int32_t seed_ = 1;
    std::vector<Part> parts_[partListCount];
    Box3 box_;
    Vector3 center_;
    float radius_ = 0.0f;
    platform::CSpeedWind wind_;
    float windStrength_ = 0.8f;
};
