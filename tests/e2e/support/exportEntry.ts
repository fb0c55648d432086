// What the export test calls inside the page.
import { normalizeEditState } from "../../../web/src/lib/edit/normalize";
import { offeredFormats } from "../../../web/src/lib/export/encoderConfig";
import { renderEditedVideo } from "../../../web/src/lib/export/renderEditedVideo";

export { normalizeEditState, offeredFormats, renderEditedVideo };
