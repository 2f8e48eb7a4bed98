// The size rows of the geometry shapes, one table per target: the shape form's
// own sizes and the axial truncation's source. The property window draws them
// and the form reader reads them, row by row.
#pragma once

#include <string>
#include <vector>

#include "app.h"

namespace lumra_gui {

// A size row of a shape type: label, widget id, the path the session's setter
// names, the member of the form reply and the form member that holds it.
template <class Form>
struct SizeRow {
  const char* type;
  const char* label;
  const char* id;
  const char* path;
  const char* reply;
  float Form::*member;
};

inline const SizeRow<GeoShapeForm> kShapeSizeRows[] = {
    {"circle", "radius (µm)", "##geo_r", "radius", "radius", &GeoShapeForm::radius},
    {"sphere", "radius (µm)", "##geo_r", "radius", "radius", &GeoShapeForm::radius},
    {"spheroid", "semi_axis_a (µm)", "##geo_sa", "semi_axis_a", "semi_axis_a", &GeoShapeForm::semi_a},
    {"spheroid", "semi_axis_c (µm)", "##geo_sc", "semi_axis_c", "semi_axis_c", &GeoShapeForm::semi_c},
    {"finite_cylinder", "cylinder_radius (µm)", "##geo_cr", "cylinder_radius", "cylinder_radius",
     &GeoShapeForm::cyl_r},
    {"finite_cylinder", "cylinder_height (µm)", "##geo_ch", "cylinder_height", "cylinder_height",
     &GeoShapeForm::cyl_h},
    {"triaxial_ellipsoid", "semi_axis_x (µm)", "##geo_sx", "semi_axis_x", "semi_axis_x", &GeoShapeForm::sx},
    {"triaxial_ellipsoid", "semi_axis_y (µm)", "##geo_sy", "semi_axis_y", "semi_axis_y", &GeoShapeForm::sy},
    {"triaxial_ellipsoid", "semi_axis_z (µm)", "##geo_sz", "semi_axis_z", "semi_axis_z", &GeoShapeForm::sz},
};

inline const SizeRow<GeoExtendedFormState> kSourceSizeRows[] = {
    {"sphere", "source.radius (µm)", "##src_r", "source.radius", "source_radius",
     &GeoExtendedFormState::source_radius},
    {"spheroid", "source.semi_axis_a (µm)", "##src_sa", "source.semi_axis_a", "source_semi_axis_a",
     &GeoExtendedFormState::source_semi_axis_a},
    {"spheroid", "source.semi_axis_c (µm)", "##src_sc", "source.semi_axis_c", "source_semi_axis_c",
     &GeoExtendedFormState::source_semi_axis_c},
    {"finite_cylinder", "source.cylinder_radius (µm)", "##src_cr", "source.cylinder_radius", "source_cylinder_radius",
     &GeoExtendedFormState::source_cylinder_radius},
    {"finite_cylinder", "source.cylinder_height (µm)", "##src_ch", "source.cylinder_height", "source_cylinder_height",
     &GeoExtendedFormState::source_cylinder_height},
    {"triaxial_ellipsoid", "source.semi_axis_x (µm)", "##src_sx", "source.semi_axis_x", "source_semi_axis_x",
     &GeoExtendedFormState::source_semi_axis_x},
    {"triaxial_ellipsoid", "source.semi_axis_y (µm)", "##src_sy", "source.semi_axis_y", "source_semi_axis_y",
     &GeoExtendedFormState::source_semi_axis_y},
    {"triaxial_ellipsoid", "source.semi_axis_z (µm)", "##src_sz", "source.semi_axis_z", "source_semi_axis_z",
     &GeoExtendedFormState::source_semi_axis_z},
};

// The generatrix of a surface of revolution in the form: the shape's own or
// its axial source's; the reply and the setter name each member with the
// prefix of its target ("generatrix_" / "generatrix." after "" or "source").
struct GeneratrixRefs {
  char (&type)[16];
  char (&kind)[32];
  float& R;
  float& a;
  float& b;
  float& z_lo;
  float& z_hi;
  bool& top_flat;
  bool& bot_flat;
  char (&callback_entry)[128];
  std::string& callback_source;
};

inline GeneratrixRefs own_generatrix(GeoExtendedFormState& e) {
  return {e.generatrix_type, e.generatrix_kind, e.generatrix_R, e.generatrix_a, e.generatrix_b,
          e.generatrix_z_lo, e.generatrix_z_hi, e.generatrix_top_flat, e.generatrix_bot_flat,
          e.generatrix_callback_entry, e.generatrix_callback_source};
}

inline GeneratrixRefs source_generatrix(GeoExtendedFormState& e) {
  return {e.source_generatrix_type, e.source_generatrix_kind, e.source_generatrix_R, e.source_generatrix_a,
          e.source_generatrix_b, e.source_generatrix_z_lo, e.source_generatrix_z_hi,
          e.source_generatrix_top_flat, e.source_generatrix_bot_flat, e.source_generatrix_callback_entry,
          e.source_generatrix_callback_source};
}

}  // namespace lumra_gui
