// Default fragment stage, compiled after the same block of definitions as the vertex stage. The
// colour is the vertex colour times the material's diffuse colour times the diffuse texel (each when
// present); with a normal it is lit by one fixed directional light over an ambient floor, so solid
// shapes read as solid. A blended material writes its opacity into alpha.

#ifdef normalFlag
in vec3 v_normal;
#endif

#ifdef colorFlag
in vec4 v_color;
#endif

#ifdef diffuseTextureFlag
uniform sampler2D u_diffuseTexture;
in vec2 v_diffuseUV;
#endif

#ifdef diffuseColorFlag
uniform vec4 u_diffuseColor;
#endif

#ifdef blendedFlag
uniform float u_opacity;
#endif

out vec4 fragColor;

void main() {
    vec4 color = vec4(1.0);
#ifdef colorFlag
    color *= v_color;
#endif
#ifdef diffuseColorFlag
    color *= u_diffuseColor;
#endif
#ifdef diffuseTextureFlag
    color *= texture(u_diffuseTexture, v_diffuseUV);
#endif
#ifdef normalFlag
    // Direction toward the light: from the upper front right.
    const vec3 toLight = vec3(0.3714, 0.7428, 0.5571);
    float length = length(v_normal);
    float diffuse = length > 0.0 ? max(dot(v_normal / length, toLight), 0.0) : 1.0;
    color.rgb *= 0.4 + 0.6 * diffuse;
#endif
#ifdef blendedFlag
    color.a *= u_opacity;
#endif
    fragColor = color;
}
