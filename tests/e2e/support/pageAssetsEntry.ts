// What the page-assets test calls inside the page.
import { chosenCutoutBuild, createCutoutSegmenter } from "../../../web/src/lib/compositor/cutout";
import { normalizeEditState } from "../../../web/src/lib/edit/normalize";
import { soundEffects, soundEffectUrl } from "../../../web/src/lib/edit/soundEffects";
import { renderEditedVideo } from "../../../web/src/lib/export/renderEditedVideo";

export { chosenCutoutBuild, createCutoutSegmenter, normalizeEditState, renderEditedVideo, soundEffects, soundEffectUrl };
