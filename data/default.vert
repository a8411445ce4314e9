// Default vertex stage. The engine compiles it after a version line and a block of definitions made
// for each vertex layout and material: positionFlag, normalFlag, colorFlag, texCoord<N>Flag,
// boneWeight<N>Flag (a_boneWeight<N> = bone index as a float, weight), diffuseTextureFlag and
// numBones <count> (with u_bones[numBones]) when the geometry is skinned.

#ifdef positionFlag
in vec3 a_position;
#endif

#ifdef normalFlag
in vec3 a_normal;
out vec3 v_normal;
#endif

#ifdef colorFlag
in vec4 a_color;
out vec4 v_color;
#endif

#ifdef texCoord0Flag
in vec2 a_texCoord0;
#endif
#ifdef texCoord1Flag
in vec2 a_texCoord1;
#endif
#ifdef texCoord2Flag
in vec2 a_texCoord2;
#endif
#ifdef texCoord3Flag
in vec2 a_texCoord3;
#endif

#ifdef diffuseTextureFlag
uniform vec4 u_diffuseUVTransform;
out vec2 v_diffuseUV;
#endif

#ifdef boneWeight0Flag
in vec2 a_boneWeight0;
#define boneWeightsFlag
#endif
#ifdef boneWeight1Flag
in vec2 a_boneWeight1;
#endif
#ifdef boneWeight2Flag
in vec2 a_boneWeight2;
#endif
#ifdef boneWeight3Flag
in vec2 a_boneWeight3;
#endif
#ifdef boneWeight4Flag
in vec2 a_boneWeight4;
#endif
#ifdef boneWeight5Flag
in vec2 a_boneWeight5;
#endif
#ifdef boneWeight6Flag
in vec2 a_boneWeight6;
#endif
#ifdef boneWeight7Flag
in vec2 a_boneWeight7;
#endif

#if defined(numBones) && defined(boneWeightsFlag)
#define skinningFlag
uniform mat4 u_bones[numBones];

// Adds one weighted bone; the index is clamped into the array.
void addBone(inout mat4 skinning, inout float total, vec2 boneWeight) {
    int index = clamp(int(boneWeight.x), 0, numBones - 1);
    skinning += boneWeight.y * u_bones[index];
    total += boneWeight.y;
}
#endif

uniform mat4 u_projViewTrans;
uniform mat4 u_worldTrans;

void main() {
    mat4 world = u_worldTrans;
#ifdef skinningFlag
    mat4 skinning = mat4(0.0);
    float total = 0.0;
    addBone(skinning, total, a_boneWeight0);
#ifdef boneWeight1Flag
    addBone(skinning, total, a_boneWeight1);
#endif
#ifdef boneWeight2Flag
    addBone(skinning, total, a_boneWeight2);
#endif
#ifdef boneWeight3Flag
    addBone(skinning, total, a_boneWeight3);
#endif
#ifdef boneWeight4Flag
    addBone(skinning, total, a_boneWeight4);
#endif
#ifdef boneWeight5Flag
    addBone(skinning, total, a_boneWeight5);
#endif
#ifdef boneWeight6Flag
    addBone(skinning, total, a_boneWeight6);
#endif
#ifdef boneWeight7Flag
    addBone(skinning, total, a_boneWeight7);
#endif
    // A vertex no bone moves stays where the mesh puts it.
    if (total > 0.00001)
        world = world * skinning;
#endif

#ifdef positionFlag
    vec4 position = world * vec4(a_position, 1.0);
#else
    vec4 position = world * vec4(0.0, 0.0, 0.0, 1.0);
#endif
    gl_Position = u_projViewTrans * position;

#ifdef normalFlag
    // The normal matrix is the inverse transpose of mat3(world); the fragment stage normalises, so
    // its cofactor matrix (the inverse transpose times the determinant) does, with the determinant's
    // sign kept so a mirroring world still turns normals outward. Three cross products, no division,
    // right for any scale and for the blend of bones alike.
    mat3 linear = mat3(world);
    vec3 column0 = cross(linear[1], linear[2]);
    mat3 cofactor = mat3(column0, cross(linear[2], linear[0]), cross(linear[0], linear[1]));
    v_normal = (dot(linear[0], column0) < 0.0 ? -1.0 : 1.0) * (cofactor * a_normal);
#endif
#ifdef colorFlag
    v_color = a_color;
#endif
#ifdef diffuseTextureFlag
#ifdef texCoord0Flag
    v_diffuseUV = u_diffuseUVTransform.xy + a_texCoord0 * u_diffuseUVTransform.zw;
#else
    v_diffuseUV = u_diffuseUVTransform.xy;
#endif
#endif
}
