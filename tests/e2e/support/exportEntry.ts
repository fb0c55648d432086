// What the export test calls inside the page.
import { normalizeEditState } from "../../../web/src/lib/edit/normalize";
import { offeredFormats } from "../../../web/src/lib/export/encoderConfig";
import { exportFormatChoices } from "../../../web/src/lib/export/formatOffer";
import { renderEditedVideo } from "../../../web/src/lib/export/renderEditedVideo";
import { skipAacPriming } from "../../../web/src/lib/mp4/aacPriming";

export { exportFormatChoices, normalizeEditState, offeredFormats, renderEditedVideo, skipAacPriming };
