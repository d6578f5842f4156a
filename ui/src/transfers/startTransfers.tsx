// What the main screen starts for transfers: the download and upload managers, the batch
// transfers and the header's transfers button. Returns the function that ends them (the main
// screen goes away on sign-out).
import { useSlots } from "../library/slots";
import { startBatches } from "./batches";
import { startDownloads } from "./downloads";
import { startUploads } from "./uploads";
import { TransfersButton } from "./TransfersButton";

export function startTransfers(): () => void {
  const stopDownloads = startDownloads();
  const stopUploads = startUploads();
  const stopBatches = startBatches();
  useSlots.setState({ transfersButton: <TransfersButton /> });
  return () => {
    useSlots.setState({ transfersButton: null });
    stopBatches();
    stopUploads();
    stopDownloads();
  };
}
